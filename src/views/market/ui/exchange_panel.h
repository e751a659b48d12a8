#pragma once
// One exchange's panel on the market tab: prices, imbalance, volume, walls
// and the ten-line order-book ladder.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPointF>
#include <QString>
#include <optional>
#include <vector>

#include "core/json_util.h"
#include "views/market/market_format.h"

namespace quorvane {

class OrderbookWidget : public QLabel {
  Q_OBJECT
 public:
  explicit OrderbookWidget(QWidget* parent = nullptr);
  void update_data(const Json& ob);

  // Laying rich text out for a size hint costs more than the rest of a tick;
  // a ladder whose characters only changed for others of the same width has
  // the size of the last one that was measured.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Hints {
    QString shape;  // what decides the size: see _show
    QSize size, minimum;
  };
  mutable Hints _hints;
  const Hints& _measured() const;

  // Laying the rich text out again at every tick cost more than the rest of
  // the panel. Its lines sit where the layout of lines needing the same fonts
  // put them, so each paint draws the lines' characters there, in their fonts.
  struct Placed {
    QPointF baseline;
    QFont font;
  };
  mutable std::vector<Placed> _placed;  // empty: to be laid out
  mutable int _placed_width = -1;
  QString _placed_key;                // the lines' font classes it holds for
  mutable bool _ascii_fixed = false;  // known once laid out
  std::vector<LadderLine> _lines;
  QRect _document_rect() const;
  void _place(int width) const;
  void _show(std::vector<LadderLine> lines);
};

class ExchangePanel : public QFrame {
  Q_OBJECT
 public:
  explicit ExchangePanel(const QString& exchange, QWidget* parent = nullptr);
  void update_data(const Json& ticker, const Json& ob);
  // Seconds since the exchange last came, while that is too old to pass for
  // live: the figures dim and a marker gives the age. Nothing: live again.
  void set_stale(std::optional<int> age_s);
  bool stale() const { return _stale; }

  QLabel* lbl_name = nullptr;
  QLabel* lbl_stale = nullptr;
  QLabel* lbl_price = nullptr;
  QLabel* lbl_bid = nullptr;
  QLabel* lbl_ask = nullptr;
  QLabel* lbl_obi = nullptr;
  QLabel* lbl_vol = nullptr;
  QLabel* lbl_wall = nullptr;
  OrderbookWidget* ob_widget = nullptr;

  // On (the default), the labels paint the panel's plain colour behind their
  // text themselves, so a new text repaints only the label, not the panel and
  // every frame behind it. Off: Qt paints those under each label (tests
  // compare the two).
  void set_labels_paint_backdrop(bool on);

 private:
  QString _obi_sheet_green;
  QString _obi_sheet_red;
  QObject* _backdrop = nullptr;  // the labels' paint filter
  bool _stale = false;
  std::vector<QWidget*> _figures() const;
};

}  // namespace quorvane
