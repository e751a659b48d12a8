#include "views/market/ui/exchange_panel.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "core/locales.h"
#include "core/ui/style.h"
#include "views/market/market_format.h"

namespace quorvane {

namespace {
// Fills a label's repainted region with the panel's plain colour before the
// label paints: the label then covers every pixel of its rectangle, and Qt
// leaves out the panel and the frames behind it.
class PanelBackdrop : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = static_cast<QWidget*>(watched);
      QPainter p(w);
      p.setClipRegion(static_cast<QPaintEvent*>(event)->region());
      p.fillRect(w->rect(), QColor(C_PANEL));
      // What Qt no longer paints for an opaque widget: its styled background
      // (the label's border comes from the panel's style sheet).
      if (w->testAttribute(Qt::WA_StyledBackground)) {
        QStyleOption opt;
        opt.initFrom(w);
        w->style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, w);
      }
    }
    return false;
  }
};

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
  _show(blank_ladder_lines());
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

void OrderbookWidget::update_data(const Json& ob) { _show(ladder_lines(ob)); }

namespace {
// Which font each character of the lines comes from, by class: printable
// ASCII, bar blocks, box drawing, anything else as itself.
QString font_classes(const std::vector<LadderLine>& lines) {
  QString out;
  for (const LadderLine& l : lines) {
    for (QChar c : l.text) {
      const char16_t u = c.unicode();
      if (u >= 0x20 && u <= 0x7e)
        out += QLatin1Char('0');
      else if (u >= 0x2580 && u <= 0x259f)
        out += QChar(0x2588);
      else if (u >= 0x2500 && u <= 0x257f)
        out += QChar(0x2500);
      else
        out += c;
    }
    out += QLatin1Char('\n');
  }
  return out;
}

// Whether every printable ASCII character is as wide as a space in the font.
bool ascii_fixed_pitch(const QFont& font) {
  const QFontMetricsF fm(font);
  const qreal w = fm.horizontalAdvance(QLatin1Char(' '));
  for (char16_t u = 0x21; u <= 0x7e; ++u)
    if (fm.horizontalAdvance(QChar(u)) != w) return false;
  return true;
}
}  // namespace

void OrderbookWidget::_show(std::vector<LadderLine> lines) {
  const QString text = ladder_html(lines);
  // Left-aligned lines of one format each sit where the fonts they need put
  // them, whatever their characters.
  QString classes = font_classes(lines);
  if (classes != _placed_key) {
    _placed.clear();
    _placed_key = classes;
  }
  // In a font whose ASCII characters are all equally wide, the classes also
  // decide the size; else only digits stand for one another. The key is
  // worked out once per text, not at every layout pass.
  QString key = _ascii_fixed ? std::move(classes) : ladder_shape(text);
  if (key != _hints.shape) _hints = Hints{std::move(key), {}, {}};
  _lines = std::move(lines);
  setText(text);
}

// Where QLabel lays its text out: the contents less the margin and the
// effective indent (half an "x" when the label has a frame).
QRect OrderbookWidget::_document_rect() const {
  QRect cr = contentsRect();
  const int m = margin();
  cr.adjust(m, m, -m, -m);
  int ind = indent();
  if (ind < 0 && frameWidth()) ind = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - m;
  if (ind > 0) {
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    if (align & Qt::AlignLeft) cr.setLeft(cr.left() + ind);
    if (align & Qt::AlignRight) cr.setRight(cr.right() - ind);
    if (align & Qt::AlignTop) cr.setTop(cr.top() + ind);
    if (align & Qt::AlignBottom) cr.setBottom(cr.bottom() - ind);
  }
  return cr;
}

// Lays the current text out as QLabel does and keeps each line's baseline
// and font. Anything but one line per block of one format keeps no
// placement, and the label paints itself.
void OrderbookWidget::_place(int width) const {
  _placed.clear();
  _placed_width = width;
  QTextDocument doc;
  doc.setUndoRedoEnabled(false);
  doc.setDefaultFont(font());
  doc.setHtml(text());
  QTextOption opt = doc.defaultTextOption();
  opt.setAlignment(alignment());
  opt.setWrapMode(QTextOption::ManualWrap);
  doc.setDefaultTextOption(opt);
  QTextFrameFormat frame = doc.rootFrame()->frameFormat();
  frame.setMargin(0);
  doc.rootFrame()->setFrameFormat(frame);
  doc.setTextWidth(width);
  doc.size();  // lays every block out
  std::vector<Placed> placed;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (b.text().isEmpty() && !b.next().isValid()) break;  // after the last line break
    const QTextLayout* tl = b.layout();
    if (!tl || tl->lineCount() != 1 || b.textFormats().size() != 1) return;
    const QTextLine line = tl->lineAt(0);
    const QPointF at = doc.documentLayout()->blockBoundingRect(b).topLeft();
    placed.push_back(
        {at + QPointF(line.x(), line.y() + line.ascent()), b.textFormats().front().format.font()});
  }
  if (placed.size() != _lines.size()) return;
  _ascii_fixed =
      std::all_of(placed.begin(), placed.end(), [](const Placed& p) { return ascii_fixed_pitch(p.font); });
  _placed = std::move(placed);
}

void OrderbookWidget::paintEvent(QPaintEvent* event) {
  const QRect dr = _document_rect();
  if (_placed.empty() || _placed_width != dr.width()) _place(dr.width());
  if (_placed.empty()) {
    // Laying a new rich text out in this paint asks for a second paint of
    // the same pixels (the panel behind included); this paint draws them.
    const bool off = testAttribute(Qt::WA_UpdatesDisabled);
    setAttribute(Qt::WA_UpdatesDisabled, true);
    QLabel::paintEvent(event);
    setAttribute(Qt::WA_UpdatesDisabled, off);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);  // as QLabel starts its paint
  painter.translate(dr.topLeft());
  painter.setClipRect(QRect(QPoint(0, 0), dr.size()));
  for (size_t i = 0; i < _lines.size(); ++i) {
    painter.setFont(_placed[i].font);
    painter.setPen(QColor(_lines[i].colour));
    painter.drawText(_placed[i].baseline, _lines[i].text);
  }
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

void OrderbookWidget::changeEvent(QEvent* event) {
  // Another font or style measures anew.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    _hints = Hints();
    _placed.clear();
    _placed_key.clear();
    _ascii_fixed = false;
  }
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

  lbl_stale = lbl(QString(), 9, true, C_YELLOW);
  lbl_stale->hide();
  auto* name_row = new QHBoxLayout;
  name_row->addWidget(lbl_name);
  name_row->addStretch();
  name_row->addWidget(lbl_stale);

  layout->addLayout(name_row);
  layout->addWidget(lbl_price);
  layout->addLayout(bid_ask);
  layout->addLayout(obi_vol);
  layout->addWidget(lbl_wall);
  layout->addWidget(sep_frame());
  layout->addWidget(ob_widget);

  _obi_sheet_green = lbl_sheet(C_GREEN);
  _obi_sheet_red = lbl_sheet(C_RED);
  set_labels_paint_backdrop(true);
}

void ExchangePanel::set_labels_paint_backdrop(bool on) {
  if (!_backdrop) _backdrop = new PanelBackdrop(this);
  for (QWidget* w : _figures()) {
    if (on)
      w->installEventFilter(_backdrop);
    else
      w->removeEventFilter(_backdrop);
    w->setAttribute(Qt::WA_OpaquePaintEvent, on);
    w->update();
  }
}

std::vector<QWidget*> ExchangePanel::_figures() const {
  return {lbl_price, lbl_bid, lbl_ask, lbl_obi, lbl_vol, lbl_wall, ob_widget};
}

void ExchangePanel::set_stale(std::optional<int> age_s) {
  if (age_s) lbl_stale->setText(quorvane::tr("ex_stale", {{"age", *age_s}}));
  if (age_s.has_value() == _stale) return;
  _stale = age_s.has_value();
  lbl_stale->setVisible(_stale);
  for (QWidget* w : _figures()) {
    if (_stale) {
      auto* dim = new QGraphicsOpacityEffect(w);
      dim->setOpacity(0.35);
      w->setGraphicsEffect(dim);
    } else {
      w->setGraphicsEffect(nullptr);
    }
  }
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
