#include "views/spread/ui/signal_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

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
  layout->addWidget(lbl(card_title(pair_key), 10, true));

  for (const RowLayout& row_def : ROWS) {
    auto* line = new QHBoxLayout;
    line->addWidget(lbl(quorvane::tr(row_def.caption).leftJustified(8), 9, false, C_DIM));
    Row row;
    row.value = lbl(QStringLiteral("---"), 9, false, C_TEXT);
    row.need = lbl(QString(), 8, false, C_DIM);
    // The inner bar is placed by hand, not by a layout, so that its width
    // never holds the outer bar open when the card shrinks.
    row.outer = new QFrame;
    row.outer->setFixedHeight(8);
    row.outer->setStyleSheet(bar_sheet(C_GRAY));
    row.inner = new QFrame(row.outer);
    row.inner->setFixedHeight(8);
    row.inner->setFixedWidth(0);
    row.inner->move(0, 0);
    row.inner->setStyleSheet(bar_sheet(C_DIM));
    line->addWidget(row.value);
    line->addWidget(row.need);
    line->addWidget(row.outer, 1);
    layout->addLayout(line);
    rows[QString::fromLatin1(row_def.key)] = row;
  }

  entry_label = lbl(quorvane::tr("sig_waiting"), 11, true, C_DIM);
  entry_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(entry_label);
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
    row.inner->setFixedWidth(bar_width(r->fraction, row.outer->width()));
    set_sheet(row.inner, bar_sheet(r->colour));
  }
  set_sheet(this, panel_style(view.entry_ok ? C_GREEN : C_BORDER));
  entry_label->setText(view.status_text);
  set_sheet(entry_label, card_status_sheet(view.status_colour));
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
