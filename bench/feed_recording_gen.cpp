// Writes a synthetic recording of a live session, in quorvane-server's own
// recording format, with every venue at its documented rate, for measuring the
// whole server on `--feed replay` (bench/run_live_server_usage.sh):
//
//   feed_recording_gen OUT [--seconds 3600] [--seed 1] [--start-ms T]
//
// What it holds, per venue (the rates are the venues' own where they document one):
//   Binance   btcusdt@depth@100ms diffs every 100 ms, each continuing the last
//             update id, the REST snapshot (1000 levels) they continue from,
//             btcusdt@ticker every 1000 ms; premiumIndex every 60 s.
//   Bybit     orderbook.50.BTCUSDT: a snapshot, then a delta every 20 ms (the
//             push interval for 50 levels on spot); tickers.BTCUSDT every 50 ms
//             (spot's push interval); pongs to the 20 s pings; linear tickers
//             every 60 s.
//   Kraken    book (depth 100) snapshot and updates, each with the checksum the
//             server's own code computes, 20 updates a second (Kraken documents
//             no rate: the book is pushed as it changes); ticker on trades, 2 a
//             second on average; a heartbeat every second.
//   Hyperliquid  metaAndAssetCtxs every 5 s (190 coins); trades of BTC, ETH and
//             SOL at 4, 3 and 2 messages a second on average, 1-3 trades each;
//             pongs to the 30 s pings.
// and a publishing tick every second, as a live session records them.
//
// Prices follow one reference random walk (about 2 % a day), each venue
// drifting around it; every book keeps its depth and never crosses, so the
// server keeps all three in sync from the start to the end.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "feeds/book.hpp"
#include "feeds/kraken.hpp"
#include "store/recording.hpp"

namespace fd = quorvane::server::feeds;
namespace st = quorvane::server::store;

namespace {

constexpr std::int64_t kPow10[] = {1, 10, 100, 1000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

// `units` of 10^-dec as text with `shown` decimals (shown >= dec): exact, as
// the venues write them.
std::string fixed(std::int64_t units, int dec, int shown) {
  std::string s = units < 0 ? "-" : "";
  const std::int64_t a = units < 0 ? -units : units;
  s += std::to_string(a / kPow10[dec]);
  if (shown > 0) {
    s += '.';
    if (dec > 0) {
      char frac[24];
      std::snprintf(frac, sizeof frac, "%0*lld", dec, static_cast<long long>(a % kPow10[dec]));
      s += frac;
    }
    s.append(static_cast<std::size_t>(shown - dec), '0');
  }
  return s;
}

std::string decimals(double v, int dec) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", dec, v);
  return b;
}

// Five significant figures without an exponent, as Hyperliquid writes prices.
std::string sig5(double v) {
  if (v == 0) return "0.0";
  const int mag = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  return decimals(v, std::clamp(4 - mag, 1, 10));
}

std::string q(const std::string& s) { return "\"" + s + "\""; }

// RFC 3339 with microseconds, as Kraken stamps its messages.
std::string rfc3339(std::int64_t t_ms) {
  const std::time_t secs = static_cast<std::time_t>(t_ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld000Z", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(t_ms % 1000));
  return b;
}

struct Rng {
  explicit Rng(std::uint64_t seed) : g(seed) {}
  std::mt19937_64 g;
  double u() { return std::uniform_real_distribution<double>(0, 1)(g); }
  double z() { return std::normal_distribution<double>()(g); }
  // Mean `mean`, 0 or more.
  int geometric(double mean) { return std::geometric_distribution<int>(1.0 / (1.0 + mean))(g); }
  // The wait before the next event of a Poisson stream of `rate` a second, in ms.
  std::int64_t wait_ms(double rate) {
    return std::max<std::int64_t>(1, std::llround(-std::log(1 - u()) / rate * 1000));
  }
  std::string hex(int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s = "0x";
    for (int i = 0; i < digits; ++i) s += kHex[g() & 15];
    return s;
  }
};

// A random walk (or, with `revert` > 0, a mean-reverting one) fixed at knots
// every `knot_ms` and straight in between, so a venue pushing every 20 ms sees
// the price move as it does, not jitter at every push. Asked in time order.
class Walk {
 public:
  Walk(Rng& rng, std::int64_t t0, double start, double sigma, double revert = 0, double mean = 0,
       std::int64_t knot_ms = 250)
      : rng_(rng), sigma_(sigma), revert_(revert), mean_(mean), knot_ms_(knot_ms), t_(t0), a_(start) {
    b_ = next(a_);
  }
  double at(std::int64_t t) {
    while (t >= t_ + knot_ms_) {
      t_ += knot_ms_;
      a_ = b_;
      b_ = next(a_);
    }
    const double f = std::clamp(static_cast<double>(t - t_) / static_cast<double>(knot_ms_), 0.0, 1.0);
    return a_ + (b_ - a_) * f;
  }

 private:
  double next(double x) {
    const double dt = static_cast<double>(knot_ms_) / 1000;
    return x - revert_ * (x - mean_) * dt + sigma_ * std::sqrt(dt) * rng_.z();
  }
  Rng& rng_;
  double sigma_, revert_, mean_;
  std::int64_t knot_ms_, t_;
  double a_, b_;
};

// One venue's book in whole price ticks and quantity units. Bid prices are
// kept negated so both sides run best first in one kind of map.
class BookSim {
 public:
  using Side = std::map<std::int64_t, std::int64_t>;  // key -> quantity units
  struct Diff {
    Side side[2];  // bids (keys negated), asks: price key -> new quantity, 0 removes
  };

  BookSim(Rng& rng, std::size_t depth, double mean_gap, int qty_dec, double churn_reach)
      : rng_(rng), depth_(depth), mean_gap_(mean_gap), qty_dec_(qty_dec), reach_(churn_reach) {}

  void fill(double mid) {
    Diff ignored;
    step(mid, 0, ignored);
  }

  // Moves the book to `mid` (in ticks) with `churn` random changes near the
  // top of each side; `out` gets every level that changed.
  void step(double mid, int churn, Diff& out) {
    const auto bid_top = static_cast<std::int64_t>(std::floor(mid));
    const std::int64_t top_key[2] = {-bid_top, bid_top + 1};
    for (int s = 0; s < 2; ++s) {
      Side& m = side_[s];
      Side& d = out.side[s];
      // The price ran through these: the other side took them.
      while (!m.empty() && m.begin()->first < top_key[s]) set(m, d, m.begin()->first, 0);
      // The price moved away: new orders follow it into the gap.
      std::int64_t k = m.empty() ? top_key[s] + gap() * 2 : m.begin()->first;
      for (k -= gap(); k >= top_key[s]; k -= gap()) set(m, d, k, qty());
      for (int i = 0; i < churn && !m.empty(); ++i) {
        const int idx = std::min<int>(rng_.geometric(reach_), static_cast<int>(m.size()) - 1);
        auto it = std::next(m.begin(), idx);
        const double r = rng_.u();
        if (r < 0.6) {
          set(m, d, it->first, qty());
        } else if (r < 0.8) {
          set(m, d, it->first, 0);
        } else {
          const std::int64_t lo = it == m.begin() ? top_key[s] : std::prev(it)->first + 1;
          if (lo < it->first) set(m, d, lo + static_cast<std::int64_t>(rng_.u() * (it->first - lo)), qty());
        }
      }
      while (m.size() < depth_) set(m, d, (m.empty() ? top_key[s] : m.rbegin()->first) + gap(), qty());
      // Beyond the depth the venue sends nothing: the server truncates as we do.
      while (m.size() > depth_) m.erase(std::prev(m.end()));
    }
  }

  const Side& side(int s) const { return side_[s]; }
  std::int64_t best_bid() const { return -side_[0].begin()->first; }
  std::int64_t best_ask() const { return side_[1].begin()->first; }

 private:
  void set(Side& m, Side& d, std::int64_t key, std::int64_t qty) {
    if (qty > 0) {
      m[key] = qty;
    } else {
      m.erase(key);
    }
    d[key] = qty;
  }
  std::int64_t gap() { return 1 + rng_.geometric(mean_gap_ - 1); }
  std::int64_t qty() {
    // Mostly small orders, a few medium, now and then a wall.
    double btc = std::exp(-3.5 + 1.4 * rng_.z());
    if (rng_.u() < 0.004) btc = 2 + 25 * rng_.u();
    btc = std::min(btc, 40.0);
    return std::max<std::int64_t>(1, std::llround(btc * static_cast<double>(kPow10[qty_dec_])));
  }

  Rng& rng_;
  std::size_t depth_;
  double mean_gap_;
  int qty_dec_;
  double reach_;
  Side side_[2];
};

struct Options {
  std::string out;
  int seconds = 3600;
  std::uint64_t seed = 1;
  std::int64_t start_ms = 1'765'000'000'000;  // 2025-12-06
};

struct Coin {
  std::string name;
  int sz_decimals = 2;
  double px = 1;
  double funding = 0.0000125;
  double oi = 0;
  double vlm = 0;
  bool delisted = false;
  bool on_binance = true, on_bybit = true;
};

class Generator {
 public:
  Generator(const Options& o, st::RecordingWriter& w)
      : o_(o),
        w_(w),
        rng_(o.seed),
        t0_(o.start_ms),
        ref_(rng_, t0_, 97'000, 97'000 * 0.02 / std::sqrt(86'400.0)),
        off_{Walk(rng_, t0_, 0, 8 * std::sqrt(2.0 / 120), 1.0 / 120, 0, 1000),
             Walk(rng_, t0_, 6, 10 * std::sqrt(2.0 / 120), 1.0 / 120, 6, 1000),
             Walk(rng_, t0_, -15, 20 * std::sqrt(2.0 / 120), 1.0 / 120, -15, 1000)},
        eth_(rng_, t0_, 3500, 3500 * 0.03 / std::sqrt(86'400.0)),
        sol_(rng_, t0_, 180, 180 * 0.035 / std::sqrt(86'400.0)),
        binance_(rng_, 1000, 8, 5, 60),
        bybit_(rng_, 50, 10, 6, 8),
        kraken_(rng_, 100, 3, 8, 10) {
    make_coins();
  }

  std::size_t lines() const { return lines_; }

  void run() {
    const std::int64_t end = t0_ + std::int64_t{o_.seconds} * 1000;
    event(t0_, "publish", "start");
    struct Task {
      std::int64_t next;
      std::function<std::int64_t(std::int64_t)> fire;  // returns the next time
    };
    std::vector<Task> tasks;
    auto add = [&tasks](std::int64_t first, std::function<std::int64_t(std::int64_t)> fire) {
      tasks.push_back({first, std::move(fire)});
    };
    add(t0_ + 1000, [this](std::int64_t t) {
      event(t, "publish", "tick");
      return t + 1000;
    });
    add(t0_ + 120, [this](std::int64_t t) { return binance_open(t); });
    add(t0_ + 160, [this](std::int64_t t) { return bybit_open(t); });
    add(t0_ + 180, [this](std::int64_t t) { return kraken_open(t); });
    add(t0_ + 150, [this](std::int64_t t) { return hl_open(t); });
    add(t0_ + 200, [this](std::int64_t t) {
      put(t, "hyperliquid", hl_assets(t));
      return t + 5000;
    });
    add(t0_ + 210, [this](std::int64_t t) {
      put(t, "binance_funding", binance_funding(t));
      return t + 60'000;
    });
    add(t0_ + 230, [this](std::int64_t t) {
      put(t, "bybit_funding", bybit_funding(t));
      return t + 60'000;
    });
    while (true) {
      auto it = std::min_element(tasks.begin(), tasks.end(),
                                 [](const Task& a, const Task& b) { return a.next < b.next; });
      if (it->next > end) break;
      const std::int64_t t = it->next;
      // A task may add tasks, which moves the vector.
      auto fire = it->fire;
      const std::size_t index = static_cast<std::size_t>(it - tasks.begin());
      pending_.clear();
      const std::int64_t next = fire(t);
      tasks[index].next = next;
      for (auto& p : pending_) tasks.push_back({p.first, std::move(p.second)});
    }
  }

 private:
  using Fire = std::function<std::int64_t(std::int64_t)>;
  // A task started by another: taken into the schedule after the current one.
  void later(std::int64_t first, Fire fire) { pending_.emplace_back(first, std::move(fire)); }

  void put(std::int64_t t, const char* feed, std::string text) {
    w_.write(st::RecordedMessage{t, feed, "", std::move(text)});
    ++lines_;
  }
  void event(std::int64_t t, const char* feed, const char* ev) {
    w_.write(st::RecordedMessage{t, feed, ev, ""});
    ++lines_;
  }

  double mid(int venue, std::int64_t t) { return ref_.at(t) + off_[venue].at(t); }

  // ---- Binance ---------------------------------------------------------------

  static void binance_levels(std::string& s, const BookSim::Side& side, bool bid, std::size_t limit) {
    s += '[';
    std::size_t n = 0;
    for (const auto& [key, qty] : side) {
      if (n == limit) break;
      if (n++) s += ',';
      s += "[\"" + fixed(bid ? -key : key, 2, 8) + "\",\"" + fixed(qty, 5, 8) + "\"]";
    }
    s += ']';
  }

  std::int64_t binance_open(std::int64_t t) {
    event(t, "binance", "open");
    binance_.fill(mid(0, t) * 100);
    binance_id_ = 71'234'567'890;
    // The snapshot is asked for on the first buffered event and comes back
    // after the third; it ends where the second did.
    later(t + 100, [this](std::int64_t now) { return binance_diff(now); });
    later(t + 500, [this](std::int64_t now) {
      binance_ticker(now);
      return now + 1000;
    });
    return INT64_MAX;
  }

  std::int64_t binance_diff(std::int64_t t) {
    BookSim::Diff d;
    binance_.step(mid(0, t) * 100, 12, d);
    const std::int64_t first = binance_id_ + 1;
    // One event spans many update ids: each change, and some that cancelled out.
    binance_id_ = first + static_cast<std::int64_t>(d.side[0].size() + d.side[1].size()) + rng_.geometric(20);
    std::string s = R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":)" +
                    std::to_string(t - 3) + R"(,"s":"BTCUSDT","U":)" + std::to_string(first) + R"(,"u":)" +
                    std::to_string(binance_id_) + R"(,"b":)";
    binance_levels(s, d.side[0], true, SIZE_MAX);
    s += R"(,"a":)";
    binance_levels(s, d.side[1], false, SIZE_MAX);
    s += "}}";
    put(t, "binance", std::move(s));
    if (++binance_diffs_ == 2) {
      std::string snap = R"({"lastUpdateId":)" + std::to_string(binance_id_) + R"(,"bids":)";
      binance_levels(snap, binance_.side(0), true, 1000);
      snap += R"(,"asks":)";
      binance_levels(snap, binance_.side(1), false, 1000);
      snap += '}';
      later(t + 130, [this, snap = std::move(snap)](std::int64_t now) {
        put(now, "binance_depth", snap);
        return INT64_MAX;
      });
    }
    return t + 100;
  }

  void binance_ticker(std::int64_t t) {
    const std::int64_t bid = binance_.best_bid(), ask = binance_.best_ask();
    const std::int64_t last = rng_.u() < 0.5 ? bid : ask;
    const double open = 95'500, px = static_cast<double>(last) / 100;
    binance_volume_ += 0.2 + rng_.u();
    const double quote = binance_volume_ * 96'800;
    std::string s = R"({"stream":"btcusdt@ticker","data":{"e":"24hrTicker","E":)" + std::to_string(t - 2) +
                    R"(,"s":"BTCUSDT","p":")" + decimals(px - open, 8) + R"(","P":")" +
                    decimals((px - open) / open * 100, 3) + R"(","w":"96800.12345678","x":")" +
                    decimals(open, 8) + R"(","c":")" + fixed(last, 2, 8) + R"(","Q":"0.00123000","b":")" +
                    fixed(bid, 2, 8) + R"(","B":"1.23456000","a":")" + fixed(ask, 2, 8) +
                    R"(","A":"0.54321000","o":")" + decimals(open, 8) + R"(","h":"98765.43000000","l":)" +
                    R"("94321.00000000","v":")" + decimals(binance_volume_, 8) + R"(","q":")" +
                    decimals(quote, 8) + R"(","O":)" + std::to_string(t - 86'400'000) + R"(,"C":)" +
                    std::to_string(t) + R"(,"F":5123456789,"L":5124456789,"n":1000001}})";
    put(t, "binance", std::move(s));
  }

  // ---- Bybit -----------------------------------------------------------------

  static std::string bybit_levels(const BookSim::Side& side, bool bid) {
    std::string s = "[";
    for (const auto& [key, qty] : side) {
      if (s.size() > 1) s += ',';
      s += "[\"" + fixed(bid ? -key : key, 2, 2) + "\",\"" + fixed(qty, 6, 6) + "\"]";
    }
    return s + "]";
  }

  std::string bybit_book(std::int64_t t, const char* type, const BookSim::Side& bids,
                         const BookSim::Side& asks) {
    bybit_seq_ += 1 + rng_.geometric(30);
    return R"({"topic":"orderbook.50.BTCUSDT","type":")" + std::string(type) + R"(","ts":)" +
           std::to_string(t - 4) + R"(,"data":{"s":"BTCUSDT","b":)" + bybit_levels(bids, true) + R"(,"a":)" +
           bybit_levels(asks, false) + R"(,"u":)" + std::to_string(bybit_u_) + R"(,"seq":)" +
           std::to_string(bybit_seq_) + R"(},"cts":)" + std::to_string(t - 6) + "}";
  }

  std::int64_t bybit_open(std::int64_t t) {
    event(t, "bybit", "open");
    later(t + 40, [this](std::int64_t now) {
      put(now, "bybit",
          R"({"success":true,"ret_msg":"","conn_id":"d4f1a2b3c4d5e6f7","req_id":"","op":"subscribe"})");
      bybit_.fill(mid(1, now) * 100);
      bybit_u_ = 52'345'678;
      bybit_seq_ = 81'234'567'890;
      put(now, "bybit", bybit_book(now, "snapshot", bybit_.side(0), bybit_.side(1)));
      return INT64_MAX;
    });
    later(t + 62, [this](std::int64_t now) {
      BookSim::Diff d;
      bybit_.step(mid(1, now) * 100, 2, d);
      ++bybit_u_;
      put(now, "bybit", bybit_book(now, "delta", d.side[0], d.side[1]));
      return now + 20;
    });
    later(t + 70, [this](std::int64_t now) {
      bybit_ticker(now);
      return now + 50;
    });
    later(t + 20'000, [this](std::int64_t now) {
      put(now, "bybit",
          R"({"success":true,"ret_msg":"pong","conn_id":"d4f1a2b3c4d5e6f7","req_id":"","op":"ping"})");
      return now + 20'000;
    });
    return INT64_MAX;
  }

  void bybit_ticker(std::int64_t t) {
    const double last = static_cast<double>(rng_.u() < 0.5 ? bybit_.best_bid() : bybit_.best_ask()) / 100;
    bybit_volume_ += 0.01 * rng_.u();
    put(t, "bybit",
        R"({"topic":"tickers.BTCUSDT","ts":)" + std::to_string(t - 3) + R"(,"type":"snapshot","cs":)" +
            std::to_string(bybit_seq_) + R"(,"data":{"symbol":"BTCUSDT","lastPrice":")" + decimals(last, 2) +
            R"(","highPrice24h":"98765.43","lowPrice24h":"94321","prevPrice24h":"95500","volume24h":")" +
            decimals(bybit_volume_, 6) + R"(","turnover24h":")" + decimals(bybit_volume_ * 96'800, 8) +
            R"(","price24hPcnt":")" + decimals((last - 95'500) / 95'500, 4) + R"(","usdIndexPrice":")" +
            decimals(last - 3.2, 6) + R"("}})");
  }

  // ---- Kraken ----------------------------------------------------------------

  // Kraken writes prices and quantities as JSON numbers; the server reads them
  // back into its book, so its checksum is the one of these texts.
  std::string kraken_levels(const BookSim::Side& side, bool bid) {
    std::string s = "[";
    for (const auto& [key, qty] : side) {
      if (s.size() > 1) s += ',';
      const std::string p = fixed(bid ? -key : key, 1, 1), v = fixed(qty, 8, 8);
      s.append(R"({"price":)").append(p).append(R"(,"qty":)").append(v).append("}");
      mirror_.set(bid, std::strtod(p.c_str(), nullptr), std::strtod(v.c_str(), nullptr));
    }
    return s + "]";
  }

  std::string kraken_book(std::int64_t t, const char* type, const BookSim::Side& bids,
                          const BookSim::Side& asks) {
    std::string b = kraken_levels(bids, true), a = kraken_levels(asks, false);
    mirror_.truncate(100);
    return R"({"channel":"book","type":")" + std::string(type) + R"(","data":[{"symbol":"BTC/USD","bids":)" +
           b + R"(,"asks":)" + a + R"(,"checksum":)" + std::to_string(fd::kraken::checksum(mirror_, 1, 8)) +
           R"(,"timestamp":")" + rfc3339(t - 5) + R"("}]})";
  }

  std::int64_t kraken_open(std::int64_t t) {
    event(t, "kraken", "open");
    put(t, "kraken",
        R"({"channel":"status","type":"update","data":[{"version":"2.0.10","system":"online","api_version":"v2","connection_id":12345678901234567890}]})");
    later(t + 40, [this](std::int64_t now) {
      put(now, "kraken",
          R"({"method":"subscribe","result":{"channel":"book","depth":100,"snapshot":true,"symbol":"BTC/USD"},"success":true,"time_in":")" +
              rfc3339(now - 30) + R"(","time_out":")" + rfc3339(now - 29) + R"("})");
      put(now, "kraken",
          R"({"method":"subscribe","result":{"channel":"ticker","event_trigger":"trades","snapshot":true,"symbol":"BTC/USD"},"success":true,"time_in":")" +
              rfc3339(now - 30) + R"(","time_out":")" + rfc3339(now - 29) + R"("})");
      kraken_.fill(mid(2, now) * 10);
      mirror_.clear();
      put(now, "kraken", kraken_book(now, "snapshot", kraken_.side(0), kraken_.side(1)));
      kraken_ticker(now, "snapshot");
      return INT64_MAX;
    });
    later(t + 60, [this](std::int64_t now) {
      BookSim::Diff d;
      kraken_.step(mid(2, now) * 10, 1, d);
      if (!d.side[0].empty() || !d.side[1].empty())
        put(now, "kraken", kraken_book(now, "update", d.side[0], d.side[1]));
      return now + rng_.wait_ms(20);
    });
    later(t + 80, [this](std::int64_t now) {
      kraken_ticker(now, "update");
      return now + rng_.wait_ms(2);
    });
    later(t + 1000, [this](std::int64_t now) {
      put(now, "kraken", R"({"channel":"heartbeat"})");
      return now + 1000;
    });
    return INT64_MAX;
  }

  void kraken_ticker(std::int64_t t, const char* type) {
    const std::int64_t bid = kraken_.best_bid(), ask = kraken_.best_ask();
    const double last = static_cast<double>(rng_.u() < 0.5 ? bid : ask) / 10;
    kraken_volume_ += 0.05 * rng_.u();
    put(t, "kraken",
        R"({"channel":"ticker","type":")" + std::string(type) + R"(","data":[{"symbol":"BTC/USD","bid":)" +
            fixed(bid, 1, 1) + R"(,"bid_qty":)" + fixed(kraken_.side(0).begin()->second, 8, 8) +
            R"(,"ask":)" + fixed(ask, 1, 1) + R"(,"ask_qty":)" +
            fixed(kraken_.side(1).begin()->second, 8, 8) + R"(,"last":)" + decimals(last, 1) +
            R"(,"volume":)" + decimals(kraken_volume_, 8) +
            R"(,"vwap":96795.3,"low":94300.0,"high":98750.0,"change":)" + decimals(last - 95'480, 1) +
            R"(,"change_pct":)" + decimals((last - 95'480) / 95'480 * 100, 2) + "}]}");
  }

  // ---- Hyperliquid -----------------------------------------------------------

  double hl_px(int coin, std::int64_t t) {
    if (coin == 0) return ref_.at(t) + 12;
    return coin == 1 ? eth_.at(t) : sol_.at(t);
  }

  std::string hl_trade(int coin, std::int64_t t, bool buy) {
    static constexpr const char* kNames[3] = {"BTC", "ETH", "SOL"};
    static constexpr int kSzDecimals[3] = {5, 4, 2};
    const double px = hl_px(coin, t) * (1 + 0.0002 * rng_.z());
    // Mostly a few thousand dollars, now and then a block of hundreds of thousands.
    const double usd = std::exp(7.5 + 1.8 * rng_.z());
    const double step = 1.0 / static_cast<double>(kPow10[kSzDecimals[coin]]);
    const double sz = std::max(step, std::round(usd / px / step) * step);
    return R"({"coin":")" + std::string(kNames[coin]) + R"(","side":")" + (buy ? "B" : "A") + R"(","px":")" +
           sig5(px) + R"(","sz":")" + decimals(sz, kSzDecimals[coin]) + R"(","time":)" + std::to_string(t) +
           R"(,"hash":")" + rng_.hex(64) + R"(","tid":)" + std::to_string(++hl_tid_) + R"(,"users":[")" +
           rng_.hex(40) + R"(",")" + rng_.hex(40) + R"("]})";
  }

  std::int64_t hl_open(std::int64_t t) {
    event(t, "hyperliquid_trades", "open");
    static constexpr const char* kNames[3] = {"BTC", "ETH", "SOL"};
    static constexpr double kRates[3] = {4, 3, 2};  // messages a second
    for (int c = 0; c < 3; ++c) {
      later(t + 30 + c, [this, c](std::int64_t now) {
        put(now, "hyperliquid_trades",
            R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"trades","coin":")" +
                std::string(kNames[c]) + R"("}}})");
        // A subscription starts with the latest trades.
        std::string s = R"({"channel":"trades","data":[)";
        for (int i = 0; i < 10; ++i)
          s += (i ? "," : "") + hl_trade(c, now - 2000 + std::int64_t{i} * 150, rng_.u() < 0.5);
        put(now, "hyperliquid_trades", s + "]}");
        return INT64_MAX;
      });
      later(t + 40 + rng_.wait_ms(kRates[c]), [this, c](std::int64_t now) {
        const int n = 1 + rng_.geometric(0.4);
        const bool buy = rng_.u() < 0.5;
        std::string s = R"({"channel":"trades","data":[)";
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + hl_trade(c, now - 40, rng_.u() < 0.85 ? buy : !buy);
        put(now, "hyperliquid_trades", s + "]}");
        return now + rng_.wait_ms(kRates[c]);
      });
    }
    later(t + 30'000, [this](std::int64_t now) {
      put(now, "hyperliquid_trades", R"({"channel":"pong"})");
      return now + 30'000;
    });
    return INT64_MAX;
  }

  void make_coins() {
    static constexpr const char* kKnown[] = {
        "BTC",  "ETH", "SOL",  "XRP",  "DOGE", "BNB", "ADA",   "AVAX",  "LINK",  "SUI",
        "LTC",  "DOT", "TRX",  "TON",  "HYPE", "WIF", "kPEPE", "kBONK", "kSHIB", "APT",
        "ARB",  "OP",  "NEAR", "ATOM", "INJ",  "TIA", "SEI",   "JUP",   "ENA",   "ONDO",
        "AAVE", "UNI", "MKR",  "LDO",  "CRV",  "FET", "RNDR",  "TAO",   "WLD",   "PENDLE"};
    std::size_t i = 0;
    for (const char* name : kKnown) coins_.push_back({name});
    while (coins_.size() < 190) coins_.push_back({"ALT" + std::to_string(++i)});
    for (std::size_t k = 0; k < coins_.size(); ++k) {
      Coin& c = coins_[k];
      c.px = k == 0 ? 97'000 : k == 1 ? 3500 : k == 2 ? 180 : std::exp(-6 + 12 * rng_.u());
      c.sz_decimals = c.px > 10'000 ? 5 : c.px > 100 ? 3 : c.px > 1 ? 1 : 0;
      c.funding = 0.0000125 + 0.00002 * rng_.z();
      c.oi = std::exp(12 + 3 * rng_.u() + (k < 3 ? 4 : 0)) / c.px * 100;
      c.vlm = c.oi * c.px * (0.5 + 2 * rng_.u());
      c.delisted = k > 40 && rng_.u() < 0.03;
      c.on_binance = k < 40 || rng_.u() < 0.8;
      c.on_bybit = k < 40 || rng_.u() < 0.85;
    }
  }

  void drift_coins(std::int64_t t) {
    for (std::size_t k = 0; k < coins_.size(); ++k) {
      Coin& c = coins_[k];
      c.px = k < 3 ? hl_px(static_cast<int>(k), t) : c.px * (1 + 0.0005 * rng_.z());
      c.funding += 0.000001 * rng_.z();
      c.oi *= 1 + 0.001 * rng_.z();
    }
  }

  std::string hl_assets(std::int64_t t) {
    drift_coins(t);
    std::string meta = R"([{"universe":[)", ctxs = "[";
    for (std::size_t k = 0; k < coins_.size(); ++k) {
      const Coin& c = coins_[k];
      if (k) {
        meta += ',';
        ctxs += ',';
      }
      meta += R"({"szDecimals":)" + std::to_string(c.sz_decimals) + R"(,"name":")" + c.name +
              R"(","maxLeverage":)" + (k < 3 ? "40" : "10") + R"(,"marginTableId":)" + (k < 3 ? "56" : "10") +
              (c.delisted ? R"(,"isDelisted":true})" : "}");
      const double premium = 0.0003 * rng_.z();
      ctxs += R"({"funding":")" + decimals(c.funding, 7) + R"(","openInterest":")" + decimals(c.oi, 2) +
              R"(","prevDayPx":")" + sig5(c.px * 0.99) + R"(","dayNtlVlm":")" + decimals(c.vlm, 4) +
              R"(","premium":)" + (c.delisted ? std::string("null") : q(decimals(premium, 7))) +
              R"(,"oraclePx":")" + sig5(c.px) + R"(","markPx":")" + sig5(c.px * (1 + premium)) +
              R"(","midPx":")" + sig5(c.px * (1 + premium)) + R"(","impactPxs":[")" + sig5(c.px * 0.9999) +
              R"(",")" + sig5(c.px * 1.0001) + R"("],"dayBaseVlm":")" + decimals(c.vlm / c.px, 2) + R"("})";
    }
    return meta + "]}," + ctxs + "]]";
  }

  // ---- Funding -----------------------------------------------------------------

  static std::string cex_symbol(const std::string& coin) {
    return coin[0] == 'k' ? "1000" + coin.substr(1) + "USDT" : coin + "USDT";
  }

  std::string binance_funding(std::int64_t t) {
    const std::string next = std::to_string((t / 28'800'000 + 1) * 28'800'000);
    std::string s = "[";
    auto row = [&](const std::string& symbol, double px, const std::string& rate) {
      if (s.size() > 1) s += ',';
      s += R"({"symbol":")" + symbol + R"(","markPrice":")" + decimals(px, 8) + R"(","indexPrice":")" +
           decimals(px * 0.9999, 8) + R"(","estimatedSettlePrice":")" + decimals(px * 1.0001, 8) +
           R"(","lastFundingRate":")" + rate + R"(","interestRate":"0.00010000","nextFundingTime":)" + next +
           R"(,"time":)" + std::to_string(t - 20) + "}";
    };
    for (const Coin& c : coins_) {
      if (!c.on_binance) continue;
      const double px = c.name[0] == 'k' ? c.px : c.px * (1 + 0.0004 * rng_.z());
      row(cex_symbol(c.name), px, decimals(c.funding * 8 + 0.00005 * rng_.z(), 8));
    }
    for (int i = 0; i < 320; ++i) row("ONLYB" + std::to_string(i) + "USDT", 1 + i * 0.37, "0.00010000");
    // Dated contracts carry no funding rate.
    row("BTCUSDT_260327", ref_.at(t) + 900, "");
    row("ETHUSDT_260327", eth_.at(t) + 40, "");
    return s + "]";
  }

  std::string bybit_funding(std::int64_t t) {
    std::string s = R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)";
    bool first = true;
    auto row = [&](const std::string& symbol, double px, const std::string& rate) {
      if (!first) s += ',';
      first = false;
      s += R"({"symbol":")" + symbol + R"(","lastPrice":")" + sig5(px) + R"(","indexPrice":")" +
           sig5(px * 0.9999) + R"(","markPrice":")" + sig5(px) + R"(","prevPrice24h":")" + sig5(px * 0.98) +
           R"(","price24hPcnt":"0.020408","highPrice24h":")" + sig5(px * 1.03) + R"(","lowPrice24h":")" +
           sig5(px * 0.97) + R"(","prevPrice1h":")" + sig5(px * 0.999) +
           R"(","openInterest":"1234567.8","openInterestValue":"98765432.10","turnover24h":"123456789.0123",)"
           R"("volume24h":"1234567.89","fundingRate":")" +
           rate +
           R"(","nextFundingTime":"1765008000000","predictedDeliveryPrice":"","basisRate":"",)"
           R"("deliveryFeeRate":"","deliveryTime":"0","ask1Size":"1.234","bid1Price":")" +
           sig5(px * 0.99995) + R"(","ask1Price":")" + sig5(px * 1.00005) +
           R"(","bid1Size":"2.345","basis":"","preOpenPrice":"","preQty":"","curPreListingPhase":"",)"
           R"("fundingIntervalHour":"8","fundingCap":"0.005"})";
    };
    for (const Coin& c : coins_) {
      if (!c.on_bybit) continue;
      row(cex_symbol(c.name), c.px * (1 + 0.0004 * rng_.z()),
          decimals(c.funding * 8 + 0.00005 * rng_.z(), 8));
    }
    for (int i = 0; i < 380; ++i) row("ONLYY" + std::to_string(i) + "USDT", 2 + i * 0.53, "0.0001");
    row("BTC-27MAR26", ref_.at(t) + 950, "");
    return s + R"(],"nextPageCursor":""},"retExtInfo":{},"time":)" + std::to_string(t - 15) + "}";
  }

  Options o_;
  st::RecordingWriter& w_;
  Rng rng_;
  std::int64_t t0_;
  Walk ref_;
  Walk off_[3];  // each venue's offset from the reference, USD
  Walk eth_, sol_;
  BookSim binance_, bybit_, kraken_;
  fd::LocalBook mirror_;  // Kraken's book as the server reads it
  std::int64_t binance_id_ = 0, bybit_u_ = 0, bybit_seq_ = 0, hl_tid_ = 900'000'000'000;
  int binance_diffs_ = 0;
  double binance_volume_ = 15'000, bybit_volume_ = 8'000, kraken_volume_ = 2'500;
  std::vector<Coin> coins_;
  std::vector<std::pair<std::int64_t, Fire>> pending_;
  std::size_t lines_ = 0;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(
      stderr,
      "feed_recording_gen: %s\nusage: feed_recording_gen OUT [--seconds N] [--seed N] [--start-ms T]\n", why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      if (!o.out.empty()) usage("one output file only");
      o.out = a;
      continue;
    }
    if (i + 1 >= argc) usage(("missing value for " + a).c_str());
    const char* v = argv[++i];
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    if (!end || *end || n < 1) usage(("bad value for " + a).c_str());
    if (a == "--seconds") {
      o.seconds = static_cast<int>(std::min(n, 86'400LL * 7));
    } else if (a == "--seed") {
      o.seed = static_cast<std::uint64_t>(n);
    } else if (a == "--start-ms") {
      o.start_ms = n;
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  if (o.out.empty()) usage("no output file");
  std::string error;
  auto writer = st::RecordingWriter::create(o.out, error);
  if (!writer) usage(error.c_str());
  Generator g(o, *writer);
  g.run();
  writer->flush();
  if (!writer->error().empty()) usage(writer->error().c_str());
  std::printf("%s: %d s, %zu lines\n", o.out.c_str(), o.seconds, g.lines());
  return 0;
}
