#include "views/market/ui/exchange_panel.h"

#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <memory>

#include "core/locales.h"
#include "core/ui/style.h"
#include "views/market/market_format.h"

namespace quorvane {

namespace {
// The style sheet `lbl` gives a label of that colour.
QString lbl_sheet(const QString& colour) {
  std::unique_ptr<QLabel> probe(lbl(QString(), 9, false, colour));
  return probe->styleSheet();
}
}  // namespace

OrderbookWidget::OrderbookWidget(QWidget* parent) : QLabel(parent) {
  setFont(QFont(QStringLiteral("Consolas"), 8));
  setStyleSheet(QStringLiteral("background:") + C_PANEL + QStringLiteral("; color:") + C_TEXT +
                QStringLiteral(";"));
  setAlignment(Qt::AlignTop | Qt::AlignLeft);
  setMinimumWidth(220);
  setTextFormat(Qt::RichText);
  setText(blank_ladder_text());
}

namespace {
// The ladder's preformatted text takes a fixed-pitch font, so only where the
// characters sit decides its size: every digit counts as '0' and every bar
// block as a full one.
QString ladder_shape(const QString& text) {
  QString shape = text;
  for (QChar& c : shape) {
    if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
      c = QLatin1Char('0');
    else if (c == QChar(0x2591))
      c = QChar(0x2588);
  }
  return shape;
}
}  // namespace

void OrderbookWidget::update_data(const Json& ob) {
  const QString text = ladder_text(ob);
  // The shape is worked out once per text, not at every layout pass.
  QString shape = ladder_shape(text);
  if (shape != _hints.shape) _hints = Hints{std::move(shape), {}, {}};
  setText(text);
}

const OrderbookWidget::Hints& OrderbookWidget::_measured() const {
  if (!_hints.size.isValid()) {
    _hints.size = QLabel::sizeHint();
    _hints.minimum = QLabel::minimumSizeHint();
  }
  return _hints;
}

QSize OrderbookWidget::sizeHint() const { return _measured().size; }
QSize OrderbookWidget::minimumSizeHint() const { return _measured().minimum; }

void OrderbookWidget::paintEvent(QPaintEvent* event) {
  // A new rich text is laid out in the first paint after it, and the layout
  // asks for the whole label to be repainted, which Qt can only do in a
  // second paint of the same pixels (the panel behind it included). This
  // paint already draws the laid-out text, so those requests are dropped.
  const bool off = testAttribute(Qt::WA_UpdatesDisabled);
  setAttribute(Qt::WA_UpdatesDisabled, true);
  QLabel::paintEvent(event);
  setAttribute(Qt::WA_UpdatesDisabled, off);
}

void OrderbookWidget::changeEvent(QEvent* event) {
  // Another font or style measures anew.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) _hints = Hints();
  QLabel::changeEvent(event);
}

ExchangePanel::ExchangePanel(const QString& exchange, QWidget* parent) : QFrame(parent) {
  auto it = EX_COLORS().find(exchange);
  const QString colour = it != EX_COLORS().end() ? it->second : C_TEXT;
  setStyleSheet(panel_style(colour));
  setMinimumWidth(240);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(4);

  lbl_name = lbl(exchange.toUpper(), 12, true, colour);
  lbl_price = lbl(QStringLiteral("---"), 20, true);
  lbl_bid = lbl(QStringLiteral("Bid: ---"), 9, false, C_GREEN);
  lbl_ask = lbl(QStringLiteral("Ask: ---"), 9, false, C_RED);
  lbl_obi = lbl(QStringLiteral("OBI: ---"), 9, false, C_YELLOW);
  lbl_vol = lbl(QStringLiteral("Vol: ---"), 8, false, C_DIM);
  lbl_wall = lbl(quorvane::tr("ex_wall_init"), 8, false, C_GOLD);
  lbl_obi->setFixedHeight(18);
  lbl_wall->setFixedHeight(18);
  ob_widget = new OrderbookWidget;

  auto* bid_ask = new QHBoxLayout;
  bid_ask->addWidget(lbl_bid);
  bid_ask->addWidget(lbl_ask);
  auto* obi_vol = new QHBoxLayout;
  obi_vol->addWidget(lbl_obi);
  obi_vol->addWidget(lbl_vol);

  layout->addWidget(lbl_name);
  layout->addWidget(lbl_price);
  layout->addLayout(bid_ask);
  layout->addLayout(obi_vol);
  layout->addWidget(lbl_wall);
  layout->addWidget(sep_frame());
  layout->addWidget(ob_widget);

  _obi_sheet_green = lbl_sheet(C_GREEN);
  _obi_sheet_red = lbl_sheet(C_RED);
}

void ExchangePanel::update_data(const Json& ticker, const Json& ob) {
  const PanelTexts t = panel_texts(ticker, ob);
  lbl_price->setText(t.price);
  lbl_bid->setText(t.bid);
  lbl_ask->setText(t.ask);
  lbl_obi->setText(t.obi);
  const QString& sheet = t.obi_color == C_GREEN ? _obi_sheet_green : _obi_sheet_red;
  // Re-applying an unchanged sheet would only re-polish the label.
  set_sheet(lbl_obi, sheet);
  lbl_vol->setText(t.vol);
  lbl_wall->setText(t.wall);
  ob_widget->update_data(ob);
}

}  // namespace quorvane
