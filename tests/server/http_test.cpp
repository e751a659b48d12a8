// The server over HTTP on loopback: document shapes, tokens and issued keys,
// fault injection, repeatability.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dashboard_server.hpp"
#include "support/loopback.h"

namespace qs = quorvane::server;
using qs::Json;

namespace {

// The operator token given to each server through options(); get() and issue() use it unless a
// test passes another.
constexpr const char* kToken = "test-token";
constexpr std::int64_t kStart = 1'751'328'000'000;  // 2025-07-01T00:00:00Z
// The GET endpoints that need a token; /discovery is left out because it needs none. The dashboard
// must stay first, as SameSeedAndStartServeIdenticalBytes takes element 0 for it.
const char* const kApiGets[] = {"/api/dashboard", "/api/history", "/api/hl_cvd",
                                "/api/stats/hourly_probability?threshold=0.1"};

// Each test gets its own loopback address (and a free port), so tests run in
// parallel and /discovery has something to report.
std::string test_address() { return quorvane::test::unique_loopback(); }

// The common starting point that tests copy and then change. Seed, start time and manual clock are
// fixed, so the market moves only through advance() and the documents can be compared exactly.
qs::ServerOptions options() {
  qs::ServerOptions o;
  o.host = test_address();
  o.port = 0;
  o.tokens = {kToken};
  o.seed = 2024;
  o.start_ms = kStart;
  o.manual_clock = true;
  o.history_seconds = 600;
  return o;
}

// Encodes one query value as a form does: a space becomes "+", so a real plus must become "%2B".
// Text beyond ASCII is escaped byte by byte; "✓" in UTF-8 gives "%E2%9C%93".
std::string form_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned because isalnum is undefined for negative values, and c >> 4
  // would be a negative index for a byte above 0x7F.
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first, then the low half: for "+", 0x2B, the digits are hex[2] and hex[11],
      // "2B".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A plain copy of an answer, so tests need not handle the client's result type.
struct Reply {
  int status = 0;  // 0: no answer
  std::string body;
  std::string content_type;
  // Parses anew on each call and throws if the body is not JSON. Tests that expect a cut body ask
  // Json::accept instead.
  Json json() const { return Json::parse(body); }
};

// A started server and a client bound to its address. The client is declared after the server, so
// it is destroyed first and its connection is gone when the server goes down.
class Running {
 public:
  // The clock gives the present time in ms and lets a test move it, as IssuedKeyExpires does. Left
  // out, an empty one is handed on.
  explicit Running(qs::ServerOptions o = options(), qs::DashboardServer::Clock clock = {})
      : server(std::move(o), std::move(clock)) {
    std::string error;
    // Kept as a member because a constructor cannot stop the test; a test that depends on the
    // start can assert on it.
    started = server.start(error);
    EXPECT_TRUE(started) << error;
    client = std::make_unique<httplib::Client>(server.host(), server.port());
    client->set_read_timeout(10, 0);
    client->set_url_encode(false);  // queries are sent exactly as the tests write them
  }

  // An empty token leaves the Authorization header out altogether, which is a different case from
  // sending "Bearer " with nothing behind it.
  Reply get(const std::string& path, const std::string& token = kToken) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return to_reply(client->Get(path.c_str(), h));
  }
  // Sends the headers just as given, for tests where the form of the Authorization header is the
  // point.
  Reply get_with(const std::string& path, const httplib::Headers& headers) {
    return to_reply(client->Get(path.c_str(), headers));
  }
  // Unlike get(), this sends the header even for an empty token.
  Reply issue(const std::string& query, const std::string& token = kToken) {
    return issue_with(query, {{"Authorization", "Bearer " + token}});
  }
  // The parameters travel in the query and the body is empty. The query goes out unescaped, so
  // callers must encode names themselves.
  Reply issue_with(const std::string& query, const httplib::Headers& headers) {
    return to_reply(client->Post(("/api/keys/generate?" + query).c_str(), headers, "", "text/plain"));
  }

  qs::DashboardServer server;
  bool started = false;
  std::unique_ptr<httplib::Client> client;

 private:
  static Reply to_reply(const httplib::Result& r) {
    // No answer becomes a Reply with status 0, which then fails a status check instead of reading
    // through an empty result.
    if (!r) return {};
    return {r->status, r->body, r->get_header_value("Content-Type")};
  }
};

// "path.key", the path of a member in the messages.
std::string member(const std::string& path, const std::string& key) {
  std::string out = path;
  out += '.';
  out += key;
  return out;
}

// A small schema check. A string names a type ("number", "integer",
// "string", "boolean", "number|null", "level": a [price, quantity] pair);
// an object lists required members ("key?" optional, "*" every member);
// a one-element array means a non-empty array whose elements all match.
void check_schema(const Json& value, const Json& schema, const std::string& path,
                  std::vector<std::string>& errors) {
  // Records the mismatch with its path and the first 60 characters of the value, enough to
  // recognise it without printing a whole order book.
  auto fail = [&](const std::string& what) {
    errors.push_back(path + ": " + what + ", got " + value.dump().substr(0, 60));
  };
  if (schema.is_string()) {
    const std::string type = schema.get<std::string>();
    // "number" takes whole and fractional values alike, while "integer" refuses 5.0. An unknown
    // type name matches nothing, so a misspelt schema shows up as an error rather than passing.
    const bool ok = type == "number"        ? value.is_number()
                    : type == "integer"     ? value.is_number_integer()
                    : type == "string"      ? value.is_string()
                    : type == "boolean"     ? value.is_boolean()
                    : type == "number|null" ? value.is_number() || value.is_null()
                    : type == "level"       ? value.is_array() && value.size() == 2 && value[0].is_number() &&
                                            value[1].is_number()
                                      : false;
    if (!ok) fail("expected " + type);
  } else if (schema.is_array()) {
    // Returns at once, as there are no elements to walk. An empty array is an error because it
    // would otherwise pass with its element shape untested.
    if (!value.is_array() || value.empty()) return fail("expected a non-empty array");
    for (std::size_t i = 0; i < value.size(); ++i)
      check_schema(value[i], schema[0], path + "[" + std::to_string(i) + "]", errors);
  } else {
    if (!value.is_object()) return fail("expected an object");
    // Walks the schema, not the value, so members the schema does not name are let through. The
    // dashboard's own "ts" is one: tests read it, yet kDashboardSchema does not list it.
    for (const auto& [key, sub] : schema.items()) {
      if (key == "*") {
        // Without this an empty object would satisfy "*" with nothing checked.
        if (value.empty()) fail("expected members");
        for (const auto& [k, v] : value.items()) check_schema(v, sub, member(path, k), errors);
        continue;
      }
      // The mark is cut off before the lookup: "day_vol?" looks for "day_vol". An optional member
      // may be absent, but if present it must still match. A schema key must not be empty, since
      // back() needs a character.
      const bool optional = key.back() == '?';
      const std::string name = optional ? key.substr(0, key.size() - 1) : key;
      if (!value.contains(name)) {
        if (!optional) errors.push_back(member(path, name) + ": missing");
        continue;
      }
      check_schema(value[name], sub, member(path, name), errors);
    }
  }
}

// Starts the path at "$", so a message reads like "$.hl.meta.ts: missing". All mismatches are
// gathered, so one run shows the full difference.
std::vector<std::string> schema_errors(const Json& doc, const Json& schema) {
  std::vector<std::string> errors;
  check_schema(doc, schema, "$", errors);
  return errors;
}

// For comparing member names exactly, which check_schema does not do: it accepts extra names and
// takes any name under "*".
std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.insert(k);
  return keys;
}

// A braced list of pairs that start with strings becomes a JSON object, so Json::array is needed
// to say that an array is meant. This part is used in both schemas below and must stay above them,
// as these constants are initialised in file order.
const Json kCvdData = {{"*", Json::array({{{"ts", "integer"}, {"cvd", "number"}}})}};
const Json kCvdSchema = {{"cvd_data", kCvdData}};

// "*" stands for names that the schema leaves open, such as exchanges, pairs and coins; the test
// on the endpoints checks those names itself. "number|null" demands the member but allows it to
// have no value, whereas a trailing "?" allows it to be absent.
const Json kDashboardSchema = {
    {"prices",
     {{"exchanges",
       {{"*", {{"last", "number"}, {"bid", "number"}, {"ask", "number"}, {"volume", "number"}}}}},
      {"spreads", {{"*", "number"}}}}},
    {"orderbooks",
     {{"*",
       {{"bids", Json::array({"level"})},
        {"asks", Json::array({"level"})},
        {"obi", "number"},
        {"bid_vol", "number"},
        {"ask_vol", "number"}}}}},
    {"hl",
     {{"meta",
       {{"ts", "integer"},
        {"fr_list", Json::array({{{"coin", "string"},
                                  {"hl_fr_1h_pct", "number"},
                                  {"hl_fr_8h_pct", "number"},
                                  {"bnc_8h_pct", "number|null"},
                                  {"bbt_8h_pct", "number|null"},
                                  {"premium_pct", "number"},
                                  {"oi_usd", "number"},
                                  {"price_div_pct?", "number|null"}}})},
        {"oi_list", Json::array({{{"coin", "string"},
                                  {"oi_usd", "number"},
                                  {"oi_tok", "number"},
                                  {"mark_px", "number"},
                                  {"day_vol?", "number"}}})},
        {"arb_list", Json::array({{{"coin", "string"},
                                   {"exchange", "string"},
                                   {"hl_8h_pct", "number"},
                                   {"cex_8h_pct", "number"},
                                   {"diff_pct", "number"},
                                   {"direction", "string"},
                                   {"apr_pct", "number"}}})}}},
      {"large_trades", Json::array({{{"time", "integer"},
                                     {"coin", "string"},
                                     {"side", "string"},
                                     {"px", "number"},
                                     {"sz", "number"},
                                     {"usd", "number"}}})},
      {"cvd_data", kCvdData}}},
};

// Both arrays must be non-empty, so the server has to hold some history right after the start,
// before any advance().
const Json kHistorySchema = {
    {"spread_history", Json::array({{{"ts", "integer"},
                                     {"binance_vs_bybit", "number"},
                                     {"binance_vs_kraken", "number"},
                                     {"bybit_vs_kraken", "number"}}})},
    {"depth_history", Json::array({{{"ts", "integer"},
                                    {"binance_obi", "number"},
                                    {"bybit_obi", "number"},
                                    {"kraken_obi", "number"}}})},
};

// Says nothing of how many hours there are or in what order; the endpoint test checks for 24,
// numbered from 0.
const Json kHourlySchema = {
    {"data",
     Json::array(
         {{{"hour", "integer"}, {"probability", "number"}, {"reliable", "boolean"}, {"total", "integer"}}})},
    {"threshold_pct", "number"},
};

// Only the types. The form of the token and the exact expiry date are checked in
// IssuedKeyWorksAsATokenButIssuesNoKeys.
const Json kIssuedKeySchema = {{"token", "string"}, {"expires_at", "string"}, {"name", "string"}};

}  // namespace

// Checks each document against its schema first, then what a schema cannot express: exact names,
// counts, order and the start time.
TEST(ServerDocuments, EveryEndpointAnswersInItsContractShape) {
  Running s;
  const struct {
    const char* path;
    const Json* schema;
  } cases[] = {
      {"/api/dashboard", &kDashboardSchema},
      {"/api/history", &kHistorySchema},
      {"/api/hl_cvd", &kCvdSchema},
      {"/api/stats/hourly_probability?threshold=0.1", &kHourlySchema},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply r = s.get(c.path);
    // Fatal, because parsing the body of a failed request as the document would only bury the real
    // cause.
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/json");
    const Json doc = r.json();
    // One failure per mismatch, so they are all reported in a single run.
    for (const auto& e : schema_errors(doc, *c.schema)) ADD_FAILURE() << e;
  }

  const Json d = s.get("/api/dashboard").json();
  const std::set<std::string> exchanges{"binance", "bybit", "kraken"};
  EXPECT_EQ(keys_of(d["prices"]["exchanges"]), exchanges);
  EXPECT_EQ(keys_of(d["orderbooks"]), exchanges);
  EXPECT_EQ(keys_of(d["prices"]["spreads"]),
            (std::set<std::string>{"binance_vs_bybit", "binance_vs_kraken", "bybit_vs_kraken"}));
  EXPECT_EQ(keys_of(d["hl"]["cvd_data"]), (std::set<std::string>{"BTC", "ETH", "SOL"}));
  // Nothing has advanced the manual clock, so the time is still exactly the start.
  EXPECT_EQ(d["hl"]["meta"]["ts"], kStart);
  EXPECT_GE(d["hl"]["meta"]["fr_list"].size(), 20u);

  const Json h = s.get("/api/stats/hourly_probability?threshold=0.1").json();
  ASSERT_EQ(h["data"].size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(h["data"][i]["hour"], i);
  EXPECT_EQ(h["threshold_pct"], 0.1);

  const Reply k = s.issue("name=bot&expiry_days=30");
  ASSERT_EQ(k.status, 200) << k.body;
  for (const auto& e : schema_errors(k.json(), kIssuedKeySchema)) ADD_FAILURE() << e;
}

// Looks at the starting state and 19 later steps, so an ordering that breaks only as prices move
// is found too.
TEST(ServerDocuments, BooksAreSortedBestFirstWithAtLeastAHundredLevels) {
  Running s;
  for (int tick = 0; tick < 20; ++tick) {
    const Json d = s.get("/api/dashboard").json();
    for (const auto& [ex, book] : d["orderbooks"].items()) {
      SCOPED_TRACE(ex + " at tick " + std::to_string(tick));
      const Json& bids = book["bids"];
      const Json& asks = book["asks"];
      ASSERT_GE(bids.size(), 100u);
      ASSERT_GE(asks.size(), 100u);
      // Strict comparison, so two levels at the same price fail as well as levels out of order.
      for (std::size_t i = 1; i < bids.size(); ++i) ASSERT_LT(bids[i][0], bids[i - 1][0]);
      for (std::size_t i = 1; i < asks.size(); ++i) ASSERT_GT(asks[i][0], asks[i - 1][0]);
      // The best bid must stay below the best ask; otherwise the book would be crossed.
      ASSERT_LT(bids[0][0], asks[0][0]);
      const double obi = book["obi"].get<double>();
      ASSERT_GE(obi, -1.0);
      ASSERT_LE(obi, 1.0);
    }
    s.server.advance(1);
  }
}

TEST(ServerDocuments, MarketAdvancesOnItsOwnOnceASecond) {
  auto o = options();
  // Undoes the fixed clock and start of options(), so the server runs by itself from the present
  // time.
  o.manual_clock = false;
  o.start_ms.reset();
  Running s(o);
  const auto before = s.get("/api/dashboard").json()["ts"].get<std::int64_t>();
  const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  EXPECT_NEAR(static_cast<double>(before), static_cast<double>(wall_ms), 5000.0)
      << "times are ms since the epoch, now";
  std::int64_t after = before;
  // Polls every 100 ms for about 4 s at most and stops at the first change. Polling well within
  // the second is what lets the check below expect a single step of exactly 1000 ms.
  for (int i = 0; i < 40 && after == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = s.get("/api/dashboard").json()["ts"].get<std::int64_t>();
  }
  EXPECT_EQ(after - before, 1000);
}

// Servers a and b differ only in address, so equal bodies show that the address does not leak into
// the documents. The third differs in its seed too, and its dashboard must differ.
TEST(ServerDocuments, SameSeedAndStartServeIdenticalBytes) {
  Running a, b;
  auto other_options = options();
  other_options.seed = 2025;
  Running other(other_options);
  auto bodies = [](Running& r) {
    std::vector<std::string> out;
    for (const char* p : kApiGets) out.push_back(r.get(p).body);
    return out;
  };
  const auto first = bodies(a);
  EXPECT_EQ(first, bodies(b));
  EXPECT_NE(first[0], bodies(other)[0]);

  // Both must take the same number of steps, or the comparison below means nothing. Three steps of
  // 1000 ms give the 3000 checked at the end.
  a.server.advance(3);
  b.server.advance(3);
  const auto later = bodies(a);
  EXPECT_EQ(later, bodies(b));
  EXPECT_NE(later[0], first[0]) << "the market moved";
  EXPECT_EQ(Json::parse(later[0])["ts"], kStart + 3000);
}

TEST(ServerDocuments, DiscoveryNamesTheAddressWithoutAToken) {
  Running s;
  // The empty token makes get() send no Authorization header at all.
  const Reply r = s.get("/discovery", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, s.server.host());
  EXPECT_EQ(r.content_type, "text/plain");
}

// Good thresholds run from low to high, and the sum of the probabilities must fall at each step;
// bad ones must give 400 with a JSON error.
TEST(ServerDocuments, HourlyProbabilityThresholds) {
  Running s;
  // Set far above the sums to come, so that the first threshold passes the comparison.
  double previous_sum = 1e9;
  for (const char* t : {"0.02", "0.05", "0.1", "0.25", "1"}) {
    SCOPED_TRACE(t);
    const Reply r = s.get(std::string("/api/stats/hourly_probability?threshold=") + t);
    ASSERT_EQ(r.status, 200);
    const Json doc = r.json();
    // Both sides are the double nearest to the same decimal text, so exact equality is right here.
    EXPECT_EQ(doc["threshold_pct"], std::stod(t));
    double sum = 0;
    for (const auto& rec : doc["data"]) sum += rec["probability"].get<double>();
    EXPECT_LT(sum, previous_sum) << "a higher threshold is less likely";
    previous_sum = sum;
  }
  // Several of these would pass a plain strtod: it stops quietly at the "x" of "0.1x", reads "nan"
  // and "inf", and takes "0x1p3" as 8. The server must therefore check the whole text and the
  // resulting value.
  for (const char* bad : {"abc", "", "0.1x", "nan", "inf", "-0.5", "1e999", "0x1p3"}) {
    SCOPED_TRACE(std::string("threshold=") + bad);
    const Reply r = s.get(std::string("/api/stats/hourly_probability?threshold=") + bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.json().contains("error"));
  }
}

TEST(ServerAuth, EveryApiCallNeedsAKnownBearerToken) {
  Running s;
  // In order: no header, a wrong token, an empty one, another scheme, the token without a scheme,
  // one character too many and the first character missing. The last two fail if only part of the
  // token is compared.
  const std::vector<httplib::Headers> rejected = {
      {},
      {{"Authorization", "Bearer wrong"}},
      {{"Authorization", "Bearer "}},
      {{"Authorization", std::string("Basic ") + kToken}},
      {{"Authorization", kToken}},
      {{"Authorization", std::string("Bearer ") + kToken + "x"}},
      {{"Authorization", std::string("Bearer ") + std::string(kToken).substr(1)}},
  };
  std::vector<std::string> paths(std::begin(kApiGets), std::end(kApiGets));
  for (const auto& path : paths) {
    for (const auto& h : rejected) {
      const Reply r = s.get_with(path, h);
      EXPECT_EQ(r.status, 401) << path << " with " << (h.empty() ? "no header" : h.begin()->second);
      EXPECT_TRUE(r.json().contains("error"));
    }
    // The scheme name is matched without regard to case, while the token itself must be exact.
    EXPECT_EQ(s.get_with(path, {{"Authorization", std::string("bearer ") + kToken}}).status, 200) << path;
  }
  for (const auto& h : rejected) {
    // The parameters are good, so the token is the only reason to refuse.
    EXPECT_EQ(s.issue_with("name=x&expiry_days=1", h).status, 401);
  }
}

// An issued key opens the GET endpoints but cannot be used to make further keys; that takes an
// operator token.
TEST(ServerAuth, IssuedKeyWorksAsATokenButIssuesNoKeys) {
  Running s;
  // Form-encoded as the client sends it: spaces as "+", the rest as %XX.
  const Reply r = s.issue("name=" + form_encode("  trading bot ✓ +1 ") + "&expiry_days=365");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json key = r.json();
  EXPECT_TRUE(std::regex_match(key["token"].get<std::string>(), std::regex("qv_[0-9a-f]{40}"))) << key;
  EXPECT_EQ(key["name"], "trading bot ✓ +1");
  EXPECT_EQ(key["expires_at"], "2026-07-01T00:00:00Z");  // 365 days after the start

  const std::string token = key["token"];
  for (const char* p : kApiGets) EXPECT_EQ(s.get(p, token).status, 200) << p;
  EXPECT_EQ(s.issue("name=child&expiry_days=1", token).status, 401);

  const Reply second = s.issue("name=bot&expiry_days=1");
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(second.json()["token"], key["token"]);
}

// Each query breaks one rule, and the calls after the loop pin the limits from both sides: 3650
// days and 100 characters pass, 3651 and 101 do not. "name=+++" decodes to three blanks and counts
// as empty.
TEST(ServerAuth, KeyRequestsWithBadParametersAreRefused) {
  Running s;
  const char* const cases[] = {
      "expiry_days=30",
      "name=&expiry_days=30",
      "name=+++&expiry_days=30",
      "name=bot",
      "name=bot&expiry_days=",
      "name=bot&expiry_days=0",
      "name=bot&expiry_days=-1",
      "name=bot&expiry_days=1.5",
      "name=bot&expiry_days=ten",
      "name=bot&expiry_days=3651",
      "name=bot&expiry_days=99999999999",
  };
  for (const char* q : cases) {
    const Reply r = s.issue(q);
    EXPECT_EQ(r.status, 400) << q;
    EXPECT_TRUE(r.json().contains("error")) << q;
  }
  EXPECT_EQ(s.issue("name=" + std::string(101, 'n') + "&expiry_days=1").status, 400);
  EXPECT_EQ(s.issue("name=" + std::string(100, 'n') + "&expiry_days=3650").status, 200);
  EXPECT_EQ(s.issue("name=bot&expiry_days=1").status, 200);
  // The path is known and the token good, so a GET here is refused for its method.
  EXPECT_EQ(s.get("/api/keys/generate?name=bot&expiry_days=1").status, 405);
}

TEST(ServerAuth, KeyNamesThatAreNotCleanTextAreRefusedAndLeaveNoKey) {
  Running s;
  // One good key first, so that the count below shows both that no refused name added a key and
  // that this one survived.
  ASSERT_EQ(s.issue("name=kept&expiry_days=1").status, 200);
  ASSERT_EQ(s.server.live_keys(), 1u);
  // Bytes that are not UTF-8, control characters, and sequences that only look valid: "%C0%AF" is
  // an overlong slash, "%ED%A0%80" a surrogate, "%E2%9C" a "✓" without its last byte, and "%C2%85"
  // a control character encoded in two bytes.
  const char* const names[] = {"%FF%FE", "bot%00",    "%00",    "bot%07x",   "a%0Ab",     "a%0D%0Ab",
                               "bot%7F", "bot%C2%85", "%C0%AF", "%ED%A0%80", "bot%E2%9C", "%1B%5B31m"};
  for (const char* n : names) {
    const Reply r = s.issue(std::string("name=") + n + "&expiry_days=1");
    EXPECT_EQ(r.status, 400) << n;
    EXPECT_EQ(r.content_type, "application/json") << n;
    // accept comes first because json() would throw on a bad body and end the test instead of
    // naming the case.
    EXPECT_TRUE(Json::accept(r.body) && r.json().contains("error")) << n << ": " << r.body;
  }
  EXPECT_EQ(s.server.live_keys(), 1u);
  // Valid text beyond ASCII must still pass, here an accented letter and a four-byte character, so
  // a plain ban on high bytes would fail.
  const Reply ok = s.issue("name=caf%C3%A9+%F0%9F%A4%96&expiry_days=1");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["name"], "caf\u00e9 \U0001F916");
  EXPECT_EQ(s.server.live_keys(), 2u);
}

// The client cannot read the token from a cut body, so a key kept for it would be live with no one
// able to use it. The status is still 200, which leaves live_keys() as the way to tell.
TEST(ServerAuth, KeyInACutAnswerIsNotKept) {
  auto o = options();
  o.malformed_rate = 1;
  Running s(o);
  const Reply r = s.issue("name=bot&expiry_days=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(Json::accept(r.body));
  EXPECT_EQ(s.server.live_keys(), 0u);
}

TEST(ServerAuth, IssuedKeyExpires) {
  // Declared before the server, whose clock refers to it, so it outlives the server. Atomic
  // because the server may read it from its own threads while the test sets it.
  std::atomic<std::int64_t> now{kStart};
  Running s(options(), [&now] { return now.load(); });
  const Reply r = s.issue("name=bot&expiry_days=1");
  ASSERT_EQ(r.status, 200);
  const std::string token = r.json()["token"];
  EXPECT_EQ(r.json()["expires_at"], "2025-07-02T00:00:00Z");

  // One day is 86,400,000 ms. The key still works in the last millisecond before its expiry and is
  // refused at the very moment of it.
  now = kStart + 86'400'000 - 1;
  EXPECT_EQ(s.get("/api/dashboard", token).status, 200);
  now = kStart + 86'400'000;
  EXPECT_EQ(s.get("/api/dashboard", token).status, 401);
  EXPECT_EQ(s.get("/api/dashboard").status, 200) << "operator tokens do not expire";
}

// Each case changes the common options, starts its own server and runs its own checks. A fresh
// server matters because some faults count calls, and a count must not carry over from the case
// before.
TEST(ServerFaults, InjectedFaultsDoWhatTheySay) {
  struct Case {
    const char* name;
    std::function<void(qs::ServerOptions&)> set;
    std::function<void(Running&)> check;
  };
  const Case cases[] = {
      {"none", [](qs::ServerOptions&) {},
       [](Running& s) {
         for (const char* p : kApiGets) {
           const Reply r = s.get(p);
           EXPECT_EQ(r.status, 200) << p;
           EXPECT_NO_THROW(r.json()) << p;
         }
       }},
      {"error rate 1", [](qs::ServerOptions& o) { o.error_rate = 1; },
       [](Running& s) {
         for (const char* p : kApiGets) EXPECT_EQ(s.get(p).status, 500) << p;
         EXPECT_EQ(s.issue("name=a&expiry_days=1").status, 500);
         EXPECT_EQ(s.get("/api/dashboard", "wrong").status, 401) << "a bad token is still refused first";
         EXPECT_EQ(s.get("/discovery", "").status, 200);
       }},
      {"error rate 0.5", [](qs::ServerOptions& o) { o.error_rate = 0.5; },
       [](Running& s) {
         int errors = 0;
         // About 30 of 60 calls should fail. The bounds, 11 to 49, are wide enough not to depend
         // on the exact draw, yet still rule out a rate of 0 or 1.
         for (int i = 0; i < 60; ++i) errors += s.get("/api/dashboard").status == 500;
         EXPECT_GT(errors, 10);
         EXPECT_LT(errors, 50);
       }},
      {"malformed rate 1", [](qs::ServerOptions& o) { o.malformed_rate = 1; },
       [](Running& s) {
         for (const char* p : kApiGets) {
           const Reply r = s.get(p);
           EXPECT_EQ(r.status, 200) << p;
           // The body must hold something: an empty one would also fail to parse, but would not be
           // a damaged document.
           EXPECT_FALSE(r.body.empty()) << p;
           EXPECT_FALSE(Json::accept(r.body)) << p;
         }
         const Reply k = s.issue("name=a&expiry_days=1");
         EXPECT_EQ(k.status, 200);
         EXPECT_FALSE(Json::accept(k.body));
       }},
      {"unauthorized after 3", [](qs::ServerOptions& o) { o.unauthorized_after = 3; },
       [](Running& s) {
         // Three different endpoints use up the allowance together, so the count belongs to the
         // server and not to a path. With no duration set, the 401s go on, for issuing keys too.
         EXPECT_EQ(s.get("/api/dashboard").status, 200);
         EXPECT_EQ(s.get("/api/history").status, 200);
         EXPECT_EQ(s.get("/api/hl_cvd").status, 200);
         for (int i = 0; i < 3; ++i) EXPECT_EQ(s.get("/api/dashboard").status, 401);
         EXPECT_EQ(s.issue("name=a&expiry_days=1").status, 401);
       }},
      {"unauthorized after 2 for 2 calls",
       [](qs::ServerOptions& o) {
         o.unauthorized_after = 2;
         o.unauthorized_for = 2;
       },
       [](Running& s) {
         // Calls 1 and 2 pass, 3 and 4 are refused, and from call 5 on the token works again.
         for (int want : {200, 200, 401, 401, 200, 200}) EXPECT_EQ(s.get("/api/dashboard").status, want);
       }},
      {"unauthorized after 0", [](qs::ServerOptions& o) { o.unauthorized_after = 0; },
       [](Running& s) { EXPECT_EQ(s.get("/api/dashboard").status, 401); }},
      {"latency 300 ms", [](qs::ServerOptions& o) { o.latency_ms = 300; },
       [](Running& s) {
         // The delay covers /discovery as well, which the injected errors above leave alone.
         for (const char* p : {"/api/dashboard", "/discovery"}) {
           const auto t0 = std::chrono::steady_clock::now();
           const Reply r = s.get(p);
           const auto waited = std::chrono::steady_clock::now() - t0;
           EXPECT_EQ(r.status, 200) << p;
           // Only a lower bound, as the time above 300 ms depends on how busy the machine is.
           EXPECT_GE(waited, std::chrono::milliseconds(300)) << p;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    c.set(o);
    Running s(o);
    // Without a running server each request would give status 0 and hide the real cause.
    ASSERT_TRUE(s.started);
    c.check(s);
  }
}

// Three servers want the same address in turn: the first holds it, the second must fail with a
// readable reason, and the third must succeed once the first is gone.
TEST(ServerLifecycle, BusyAddressIsReportedAndStopReleasesIt) {
  auto o = options();
  auto first = std::make_unique<Running>(o);
  ASSERT_TRUE(first->started);
  // o still holds the host given to the first server; adding the port it really got makes the
  // later ones ask for exactly the same address.
  o.port = first->server.port();
  {
    qs::DashboardServer second(o);
    std::string error;
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find("already in use"), std::string::npos) << error;
  }
  // Destroying the first server must free the port by the time this returns, as the next start
  // follows without a wait or a retry.
  first.reset();
  qs::DashboardServer third(o);
  std::string error;
  EXPECT_TRUE(third.start(error)) << error;
}
