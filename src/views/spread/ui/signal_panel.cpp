#include "views/spread/ui/signal_panel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "core/locales.h"
#include "core/palette.h"
#include "core/ui/style.h"
#include "views/spread/spread_rules.h"

namespace quorvane {

namespace {

struct RowLayout {
  const char* key;
  const char* caption;
};
constexpr RowLayout ROWS[] = {
    {"spread", "sig_spread"}, {"obi_buy", "sig_obi_buy"}, {"obi_sell", "sig_obi_sell"}};

}  // namespace

SignalCard::SignalCard(const QString& key, QWidget* parent) : QFrame(parent), pair_key(key) {
  setStyleSheet(panel_style(C_BORDER));
  setMinimumHeight(160);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(4);
  QLabel* title = lbl(card_title(pair_key), 10, true);
  title->setWordWrap(true);
  layout->addWidget(title);

  for (const RowLayout& row_def : ROWS) {
    Row row;
    row.caption = lbl(quorvane::tr(row_def.caption).leftJustified(8), 9, false, C_DIM);
    row.value = lbl(QStringLiteral("---"), 9, false, C_TEXT);
    row.need = lbl(QString(), 8, false, C_DIM);
    // The inner bar is placed by hand, not by a layout, so that its width
    // never holds the outer bar open when the card shrinks.
    row.outer = new QFrame;
    row.outer->setFixedHeight(8);
    row.outer->setMinimumWidth(BAR_MIN);
    row.outer->setStyleSheet(bar_sheet(C_GRAY));
    row.outer->installEventFilter(this);
    row.inner = new QFrame(row.outer);
    row.inner->setFixedHeight(8);
    row.inner->setFixedWidth(0);
    row.inner->move(0, 0);
    row.inner->setStyleSheet(bar_sheet(C_DIM));
    row.grid = new QGridLayout;
    row.grid->setVerticalSpacing(2);
    layout->addLayout(row.grid);
    row.grid->addWidget(row.caption, 0, 0);
    row.grid->addWidget(row.value, 0, 1);
    row.grid->addWidget(row.need, 0, 2);
    row.grid->addWidget(row.outer, 0, 3);
    row.grid->setColumnStretch(3, 1);
    rows[QString::fromLatin1(row_def.key)] = row;
  }

  net_label = lbl(QString(), 9, false, C_DIM);
  net_label->setWordWrap(true);
  layout->addWidget(net_label);
  update_net(nullptr, exec_params_from_settings().size);

  entry_label = lbl(quorvane::tr("sig_waiting"), 11, true, C_DIM);
  entry_label->setAlignment(Qt::AlignCenter);
  entry_label->setWordWrap(true);
  layout->addWidget(entry_label);
  _fit();
}

int SignalCard::_one_line_width() const {
  int widest = 0;
  for (const auto& [key, row] : rows) {
    const int spacing = row.grid->horizontalSpacing();
    widest = std::max(widest, row.caption->sizeHint().width() + row.value->sizeHint().width() +
                                  row.need->sizeHint().width() + BAR_MIN + 3 * spacing);
  }
  return widest;
}

void SignalCard::_fit() {
  // The card asks only for what its wrapped rows need, so the splitter keeps
  // its share; each row goes back on one line when there is room for it.
  ensurePolished();
  const QMargins frame = contentsMargins(), inner = layout()->contentsMargins();
  const int sides = frame.left() + frame.right() + inner.left() + inner.right();
  int wrapped_need = 0;
  for (auto& [key, row] : rows) {
    // Wrapped, a row is the caption and the value, then the need, then the
    // bar; the caption may give up its padding, never a visible character.
    // The caption never changes: measured once, not at every tick.
    if (row.caption->minimumWidth() == 0) {
      const QString caption = row.caption->text();
      const QFontMetrics fm = row.caption->fontMetrics();
      const int padding = fm.horizontalAdvance(caption) - fm.horizontalAdvance(caption.trimmed());
      row.caption->setMinimumWidth(row.caption->sizeHint().width() - padding);
    }
    wrapped_need =
        std::max({wrapped_need,
                  row.caption->minimumWidth() + row.grid->horizontalSpacing() + row.value->sizeHint().width(),
                  row.need->sizeHint().width(), int(BAR_MIN)});
  }
  setMinimumWidth(wrapped_need + sides);
  _arrange(width() - sides < _one_line_width());
}

void SignalCard::_arrange(bool wrapped) {
  if (wrapped == _wrapped) return;
  _wrapped = wrapped;
  for (auto& [key, row] : rows) {
    QGridLayout* g = row.grid;
    for (QWidget* w : {static_cast<QWidget*>(row.caption), static_cast<QWidget*>(row.value),
                       static_cast<QWidget*>(row.need), static_cast<QWidget*>(row.outer)})
      g->removeWidget(w);
    for (int c = 0; c < 4; ++c) g->setColumnStretch(c, 0);
    if (wrapped) {
      g->addWidget(row.caption, 0, 0);
      g->addWidget(row.value, 0, 1);
      g->addWidget(row.need, 1, 0, 1, 2);
      g->addWidget(row.outer, 2, 0, 1, 2);
      g->setColumnStretch(1, 1);
    } else {
      g->addWidget(row.caption, 0, 0);
      g->addWidget(row.value, 0, 1);
      g->addWidget(row.need, 0, 2);
      g->addWidget(row.outer, 0, 3);
      g->setColumnStretch(3, 1);
    }
  }
}

void SignalCard::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  _fit();
}

bool SignalCard::eventFilter(QObject* watched, QEvent* event) {
  // A bar that changes width keeps showing the same fraction.
  if (event->type() == QEvent::Resize) {
    for (auto& [key, row] : rows)
      if (row.outer == watched && row.fraction >= 0)
        row.inner->setFixedWidth(bar_width(row.fraction, row.outer->width()));
  }
  return QFrame::eventFilter(watched, event);
}

void SignalCard::update_data(const Json& sig) {
  const CardView view = card_view(sig, card_thresholds());
  const std::pair<const char*, const CardRow*> shown[] = {
      {"spread", &view.spread}, {"obi_buy", &view.obi_buy}, {"obi_sell", &view.obi_sell}};
  for (const auto& [key, r] : shown) {
    Row& row = rows.at(QString::fromLatin1(key));
    row.value->setText(r->value_text);
    set_sheet(row.value, value_sheet(r->colour));
    row.need->setText(r->need_text);
    row.fraction = r->fraction;
    row.inner->setFixedWidth(bar_width(r->fraction, row.outer->width()));
    set_sheet(row.inner, bar_sheet(r->colour));
  }
  set_sheet(this, panel_style(view.entry_ok ? C_GREEN : C_BORDER));
  entry_label->setText(view.status_text);
  set_sheet(entry_label, card_status_sheet(view.status_colour));
  _fit();
}

void SignalCard::update_net(const ExecFill* fill, double size) {
  const NetLineView view = net_line_view(fill, size);
  if (net_label->text() != view.text) net_label->setText(view.text);
  set_sheet(net_label, value_sheet(view.colour));
}

SignalPanel::SignalPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(8);
  for (const QString& pair : PAIRS()) {
    auto* c = new SignalCard(pair);
    cards.push_back(c);
    layout->addWidget(c);
  }
}

void SignalPanel::update_net(const ExecSpreads& net, double size) {
  for (SignalCard* c : cards) {
    const auto it = net.find(c->pair_key.toStdString());
    c->update_net(it == net.end() ? nullptr : &it->second, size);
  }
}

SignalCard* SignalPanel::card(const QString& pair_key) const {
  for (SignalCard* c : cards)
    if (c->pair_key == pair_key) return c;
  return nullptr;
}

void SignalPanel::update_data(const Json& signals) {
  if (!signals.is_object()) return;
  for (SignalCard* c : cards) {
    const auto it = signals.find(c->pair_key.toStdString());
    if (it != signals.end()) c->update_data(*it);
  }
}

}  // namespace quorvane
