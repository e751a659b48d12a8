#pragma once
// The spread tab's signal cards: one per exchange pair, showing how far each
// entry condition is from its threshold and whether the pair may enter.

#include <QFrame>
#include <QString>
#include <QWidget>
#include <map>
#include <vector>

#include "analytics/executable_spread.h"
#include "core/json_util.h"

class QGridLayout;
class QLabel;

namespace quorvane {

class SignalCard : public QFrame {
  Q_OBJECT
 public:
  explicit SignalCard(const QString& pair_key, QWidget* parent = nullptr);

  // One PairSignal record; missing fields read as zero / false.
  void update_data(const Json& sig);
  // The pair's better executable direction for `size` BTC, or nothing when
  // a venue of the pair is missing.
  void update_net(const ExecFill* fill, double size);

  struct Row {
    QLabel* value = nullptr;
    QLabel* need = nullptr;
    QFrame* outer = nullptr;
    QFrame* inner = nullptr;
    QLabel* caption = nullptr;
    QGridLayout* grid = nullptr;
    double fraction = -1;  // of the last update; below 0 before the first
  };

  const QString pair_key;
  std::map<QString, Row> rows;  // "spread", "obi_buy", "obi_sell"
  QLabel* net_label = nullptr;  // under the three rows
  QLabel* entry_label = nullptr;

  // The narrowest a bar may get: below it, a fraction no longer shows.
  static constexpr int BAR_MIN = 40;
  // Whether each row is on three lines (caption and value, the need, the
  // bar): a card narrower than one line's texts wraps its rows rather than
  // squeezing its bars or widening the panel.
  bool wrapped() const { return _wrapped; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool _wrapped = false;
  int _one_line_width() const;
  void _fit();
  void _arrange(bool wrapped);
};

class SignalPanel : public QWidget {
  Q_OBJECT
 public:
  explicit SignalPanel(QWidget* parent = nullptr);

  // The PairSignal map; a card whose pair is missing keeps what it showed.
  void update_data(const Json& signals);
  // Every tick: each card's net line; a pair missing from `net` shows a dash.
  void update_net(const ExecSpreads& net, double size);

  SignalCard* card(const QString& pair_key) const;
  std::vector<SignalCard*> cards;  // in PAIRS order
};

}  // namespace quorvane
