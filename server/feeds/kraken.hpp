#pragma once
// Kraken WebSocket v2: the book channel (a snapshot, then updates, each with a
// CRC32 checksum of the top ten levels) and the ticker of BTC/USD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "feeds/book.hpp"
#include "feeds/events.hpp"

namespace quorvane::server::feeds::kraken {

struct BookMessage {
  bool snapshot = false;
  std::uint32_t checksum = 0;
  std::vector<Level> bids, asks;
};

struct WsMessage {
  // control: heartbeats, status, pongs and subscription answers.
  enum class Kind { malformed, control, book, ticker } kind = Kind::malformed;
  std::string method;   // control: "subscribe", "unsubscribe", "pong"; empty otherwise
  bool success = true;  // control: the venue's verdict on a request
  BookMessage book;
  TickerEvent ticker;
};

WsMessage parse_ws(std::string_view text);

// The checksum the venue computes over a book: the top ten asks (lowest
// first) then the top ten bids (highest first), each price and quantity
// written with the instrument's precision, the decimal point and leading
// zeros removed, all concatenated; CRC32 of that text.
std::uint32_t checksum(const LocalBook& book, int price_precision, int qty_precision);

// The local book, truncated to the subscribed depth after every message (the
// venue sends no removal for levels that fall out of it) and checked against
// every message's checksum.
class BookSync {
 public:
  enum class Result { applied, checksum_mismatch, ignored };
  // BTC/USD quotes prices to 0.1 and quantities to 1e-8.
  explicit BookSync(std::size_t depth = 100, int price_precision = 1, int qty_precision = 8)
      : depth_(depth), price_precision_(price_precision), qty_precision_(qty_precision) {}

  Result on_message(const BookMessage& m);
  void reset() {
    book_.clear();
    synced_ = false;
  }
  bool synced() const { return synced_; }
  const LocalBook& book() const { return book_; }

 private:
  std::size_t depth_;
  int price_precision_, qty_precision_;
  LocalBook book_;
  bool synced_ = false;
};

}  // namespace quorvane::server::feeds::kraken
