#pragma once
// Beside the connection status: where the server's market comes from
// (simulated, live or replayed) and, for venue data, one dot per venue.

#include <QWidget>
#include <vector>

#include "net/feed_status.h"

class QLabel;

namespace quorvane {

class SourceIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit SourceIndicator(QWidget* parent = nullptr);

  // Shows what the server last said; hidden until it has said anything.
  void update_status(const net::FeedStatus& status);

  QLabel* badge() const { return _badge; }
  // Binance, Bybit, Kraken, Hyperliquid.
  const std::vector<QLabel*>& dots() const { return _dots; }

 private:
  QLabel* _badge = nullptr;
  std::vector<QLabel*> _dots;
};

// The colour of a source's badge and of a venue's dot.
QString source_colour(net::FeedSource source);
QString level_colour(net::FeedLevel level);

}  // namespace quorvane
