#include "settings_ui/ui/app_settings_tab.h"

#include "core/gui_post.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>
#include <system_error>
#include <thread>

#include "core/exchanges.h"
#include "core/locales.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/ui/style.h"
#include "net/connection.h"
#include "views/market/heatmap_model.h"

namespace quorvane {

namespace {

QString colour_data(const QComboBox* box) {
  return box && box->currentIndex() >= 0 ? box->currentData().toString() : QString();
}

std::vector<QString> colours_of(const QComboBox* box) {
  std::vector<QString> out;
  out.reserve(box->count());
  for (int i = 0; i < box->count(); ++i) out.push_back(box->itemData(i).toString());
  return out;
}

// A text the style sheet can take as a colour; anything else shows no colour.
QString sheet_colour(const QString& c) {
  return QColor::isValidColorName(c) ? c : QStringLiteral("transparent");
}

// The saved colour of exchange `ex` in a table of them, empty when it has none.
QString colour_of(const std::vector<std::pair<QString, QString>>& table, const QString& ex) {
  for (const auto& [key, colour] : table)
    if (key == ex) return colour;
  return QString();
}

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  // Server texts are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

AppSettingsTab::AppSettingsTab(QWidget* parent) : QWidget(parent) {
  gui_relay();
  const SettingsValues saved = settings_values_from(SETTINGS());
  _build_page();
  _build_thresholds(saved);
  _build_execution(saved);
  _build_alerts(saved);
  _build_accent(saved);
  _build_heatmap(saved);
  _build_save_button();
  _build_bot_key_section();
  _build_server_info();
  // Connected only now: filling the boxes above previews nothing.
  connect(combo_color, &QComboBox::currentIndexChanged, this, &AppSettingsTab::_preview);
}

void AppSettingsTab::_build_page() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: none; }").arg(C_BG) +
                        scroll_style());
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("settings_content"));
  content->setStyleSheet(QStringLiteral("QWidget#settings_content { background: %1; }").arg(C_BG));
  _form = new QVBoxLayout(content);
  _form->setContentsMargins(24, 24, 24, 24);
  _form->setSpacing(16);
  _form->setAlignment(Qt::AlignTop);
  scroll->setWidget(content);
  outer->addWidget(scroll);

  _form->addWidget(lbl(quorvane::tr("settings_title"), 13, true));
  _form->addWidget(sep_frame());
}

void AppSettingsTab::_section(const char* key, const QString& colour) {
  _form->addWidget(lbl(quorvane::tr(key), 11, true, colour));
}

void AppSettingsTab::_build_thresholds(const SettingsValues& saved) {
  _section("settings_threshold", C_YELLOW);
  spin_spread = _spin(0.01, 5.0, 0.01, 2, QStringLiteral(" %"), saved.spread_threshold);
  _row2(quorvane::tr("settings_spread_th"), spin_spread, quorvane::tr("settings_spread_def"));
  spin_obi_buy = _spin(0.1, 1.0, 0.05, 2, QString(), saved.obi_buy_threshold);
  _row2(quorvane::tr("settings_obi_buy_th"), spin_obi_buy, quorvane::tr("settings_obi_def"));
  spin_obi_sell = _spin(0.1, 1.0, 0.05, 2, QString(), saved.obi_sell_threshold);
  _row2(quorvane::tr("settings_obi_sell_th"), spin_obi_sell, quorvane::tr("settings_obi_def"));
  _form->addWidget(sep_frame());
}

void AppSettingsTab::_build_execution(const SettingsValues& saved) {
  _section("settings_execution", C_YELLOW);
  spin_trade_size =
      _spin(TRADE_SIZE_MIN, TRADE_SIZE_MAX, 0.01, 4, QStringLiteral(" BTC"), saved.trade_size_btc);
  _row2(quorvane::tr("settings_trade_size"), spin_trade_size, quorvane::tr("settings_trade_size_def"));
  for (std::size_t i = 0; i < TAKER_FEE_DEFAULTS.size(); ++i) {
    const QString ex = QString::fromLatin1(TAKER_FEE_DEFAULTS[i].exchange);
    const Exchange* e = find_exchange(ex);
    QDoubleSpinBox* box =
        _spin(TAKER_FEE_MIN, TAKER_FEE_MAX, 0.01, 3, QStringLiteral(" %"), saved.taker_fees[i]);
    _fee_spins[ex] = box;
    _row2(quorvane::tr("settings_taker_fee", {{"ex", e ? QString::fromLatin1(e->label) : ex.toUpper()}}), box,
          quorvane::tr("settings_taker_fee_def", {{"val", TAKER_FEE_DEFAULTS[i].pct}}));
  }
  chk_entry_net = new QCheckBox(quorvane::tr("settings_entry_net"));
  chk_entry_net->setChecked(saved.entry_uses_net);
  chk_entry_net->setStyleSheet(check_style());
  _form->addWidget(chk_entry_net);
  _form->addWidget(sep_frame());
}

QDoubleSpinBox* AppSettingsTab::taker_fee_box(const QString& ex) const {
  const auto it = _fee_spins.find(ex);
  return it == _fee_spins.end() ? nullptr : it->second;
}

void AppSettingsTab::_build_alerts(const SettingsValues& saved) {
  _section("settings_alert", C_YELLOW);
  chk_sound = new QCheckBox(quorvane::tr("settings_sound"));
  chk_sound->setChecked(saved.sound_alert);
  chk_sound->setStyleSheet(check_style());
  _form->addWidget(chk_sound);
  chk_notif = new QCheckBox(quorvane::tr("settings_notif"));
  chk_notif->setChecked(saved.notif_alert);
  chk_notif->setStyleSheet(check_style());
  _form->addWidget(chk_notif);
  _form->addWidget(sep_frame());
}

void AppSettingsTab::_build_accent(const SettingsValues& saved) {
  _section("settings_accent", C_BLUE());
  auto* accent_row = new QHBoxLayout;
  accent_row->setSpacing(12);
  combo_color = new QComboBox;
  combo_color->setFixedWidth(220);
  combo_color->setStyleSheet(combo_style(QStringLiteral("6px 10px")));
  combo_color->setAccessibleName(quorvane::tr("settings_accent"));
  std::vector<QString> accents;
  for (const auto& [name, colour] : ACCENT_COLORS()) {
    combo_color->addItem(name, colour);
    accents.push_back(colour);
  }
  if (!accents.empty()) combo_color->setCurrentIndex(preselect_index(accents, saved.accent));
  swatch = new QFrame;
  swatch->setFixedSize(36, 36);
  _set_swatch(saved.accent);
  accent_row->addWidget(combo_color);
  accent_row->addWidget(swatch);
  accent_row->addStretch();
  _form->addLayout(accent_row);
  lbl_current = lbl(quorvane::tr("settings_current_accent", {{"color", saved.accent}}), 9, false, C_DIM);
  _form->addWidget(lbl_current);
  _form->addWidget(sep_frame());
}

void AppSettingsTab::_build_heatmap(const SettingsValues& saved) {
  _section("settings_heatmap", C_YELLOW);
  _build_buckets(saved);
  _build_colour_set("settings_hm_color", saved.heatmap_colors, "hm_color_suffix", _hm_combos);
  _build_colour_set("settings_sp_color", saved.spread_colors, "sp_color_suffix", _sp_combos);
  _build_alpha(saved);
  _build_side_colours(saved);

  auto* cb_btn = new QPushButton(quorvane::tr("settings_colorblind"));
  cb_btn->setFixedWidth(260);
  cb_btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                       "padding: 6px 12px; border-radius: 4px; font-family: \"%4\"; "
                                       "font-size: 10px; }")
                            .arg(C_PANEL, C_TEXT, C_BORDER, FONT_UI));
  connect(cb_btn, &QPushButton::clicked, this, &AppSettingsTab::_apply_colorblind_preset);
  _form->addWidget(cb_btn);
  _form->addWidget(sep_frame());
}

void AppSettingsTab::_build_buckets(const SettingsValues& saved) {
  _form->addWidget(lbl(quorvane::tr("settings_bucket"), 10));
  auto* bucket_row = new QHBoxLayout;
  _selected_bucket = saved.price_round;
  for (int value : PRICE_BUCKETS) {
    auto* b = new QPushButton(QStringLiteral("$%1").arg(value));
    b->setFixedWidth(54);
    b->setStyleSheet(bucket_style(value == _selected_bucket));
    connect(b, &QPushButton::clicked, this, [this, value] { _select_bucket(value); });
    _bucket_btns[value] = b;
    bucket_row->addWidget(b);
  }
  bucket_row->addStretch();
  _form->addLayout(bucket_row);
  _form->addWidget(lbl(quorvane::tr("settings_bucket_hint"), 8, false, C_DIM));
}

void AppSettingsTab::_build_colour_set(const char* heading,
                                       const std::vector<std::pair<QString, QString>>& saved_colours,
                                       const char* suffix, std::map<QString, QComboBox*>& combos) {
  _form->addWidget(lbl(quorvane::tr(heading), 10));
  for (const Exchange& e : EXCHANGES) {
    const QString ex = QString::fromLatin1(e.key);
    QComboBox* box = _color_combo(colour_of(saved_colours, ex));
    const QString label = QStringLiteral("  ") + QLatin1String(e.label) + quorvane::tr(suffix);
    box->setAccessibleName(label.trimmed());
    combos[ex] = box;
    _row2(label, box);
  }
}

void AppSettingsTab::_build_alpha(const SettingsValues& saved) {
  _form->addWidget(lbl(quorvane::tr("settings_alpha"), 10));
  auto* alpha_row = new QHBoxLayout;
  _alpha_slider = new QSlider(Qt::Horizontal);
  _alpha_slider->setRange(20, 255);
  _alpha_slider->setValue(static_cast<int>(std::clamp<long long>(saved.heatmap_alpha, 20, 255)));
  _alpha_slider->setFixedWidth(200);
  _alpha_slider->setAccessibleName(quorvane::tr("settings_alpha"));
  _alpha_slider->setStyleSheet(
      QStringLiteral(
          "QSlider::groove:horizontal { background: %1; height: 6px; border-radius: 3px; }"
          "QSlider::handle:horizontal { background: %2; width: 14px; height: 14px; margin: -4px 0; "
          "border-radius: 7px; }"
          "QSlider::sub-page:horizontal { background: %2; height: 6px; border-radius: 3px; }")
          .arg(C_PANEL, C_BLUE()));
  _alpha_lbl = lbl(QString::number(_alpha_slider->value()), 9, false, C_DIM);
  connect(_alpha_slider, &QSlider::valueChanged, _alpha_lbl, [this](int v) { _alpha_lbl->setNum(v); });
  alpha_row->addWidget(_alpha_slider);
  alpha_row->addSpacing(8);
  alpha_row->addWidget(_alpha_lbl);
  alpha_row->addStretch();
  _form->addLayout(alpha_row);
}

void AppSettingsTab::_build_side_colours(const SettingsValues& saved) {
  _form->addWidget(lbl(quorvane::tr("settings_side_color"), 10));
  chk_side_color = new QCheckBox(quorvane::tr("settings_side_enable"));
  chk_side_color->setChecked(saved.hm_side_color);
  chk_side_color->setStyleSheet(check_style());
  _form->addWidget(chk_side_color);
  for (const Exchange& e : EXCHANGES) {
    const QString ex = QString::fromLatin1(e.key);
    SideColour side;
    for (const auto& [key, colours] : saved.side_colors)
      if (key == ex) side = colours;
    auto* row = new QHBoxLayout;
    const auto ex_colour = EX_COLORS().find(ex);
    row->addWidget(lbl(QStringLiteral("  ") + QLatin1String(e.label) + QStringLiteral(":"), 9, true,
                       ex_colour != EX_COLORS().end() ? ex_colour->second : C_TEXT));
    QComboBox* bid = _color_combo(side.bid);
    QComboBox* ask = _color_combo(side.ask);
    bid->setAccessibleName(QLatin1String(e.label) + QLatin1Char(' ') + quorvane::tr("settings_bid_color"));
    ask->setAccessibleName(QLatin1String(e.label) + QLatin1Char(' ') + quorvane::tr("settings_ask_color"));
    row->addWidget(lbl(quorvane::tr("settings_bid_color"), 9, false, C_DIM));
    row->addWidget(bid);
    row->addSpacing(8);
    row->addWidget(lbl(quorvane::tr("settings_ask_color"), 9, false, C_DIM));
    row->addWidget(ask);
    row->addStretch();
    _side_combos[ex] = {bid, ask};
    _form->addLayout(row);
  }
}

void AppSettingsTab::_build_save_button() {
  auto* save_btn = new QPushButton(quorvane::tr("settings_save"));
  save_btn->setFixedWidth(160);
  save_btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #000; font-weight: bold; "
                                         "padding: 8px 16px; border-radius: 4px; border: none; "
                                         "font-family: \"%2\"; font-size: 10px; }")
                              .arg(C_BLUE(), FONT_UI));
  connect(save_btn, &QPushButton::clicked, this, &AppSettingsTab::_save);
  _form->addWidget(save_btn);
  _form->addWidget(sep_frame());
}

QDoubleSpinBox* AppSettingsTab::_spin(double lo, double hi, double step, int decimals, const QString& suffix,
                                      double value) {
  auto* s = new QDoubleSpinBox;
  s->setDecimals(decimals);
  s->setRange(lo, hi);
  s->setSingleStep(step);
  s->setSuffix(suffix);
  s->setValue(value);
  s->setFixedWidth(120);
  s->setStyleSheet(QStringLiteral("background: %1; color: %2; border: 1px solid %3; padding: 4px 6px; "
                                  "border-radius: 4px;")
                       .arg(C_PANEL, C_TEXT, C_BORDER));
  return s;
}

void AppSettingsTab::_row2(const QString& label, QWidget* control, const QString& hint) {
  auto* row = new QHBoxLayout;
  QLabel* l = lbl(label, 10);
  l->setFixedWidth(220);
  row->addWidget(l);
  row->addWidget(control);
  if (control->accessibleName().isEmpty()) control->setAccessibleName(label.trimmed());
  if (!hint.isEmpty()) {
    row->addSpacing(10);
    row->addWidget(lbl(hint, 8, false, C_DIM));
  }
  row->addStretch();
  _form->addLayout(row);
}

QComboBox* AppSettingsTab::_color_combo(const QString& saved) {
  auto* box = new QComboBox;
  box->setFixedWidth(160);
  box->setStyleSheet(combo_style(QStringLiteral("4px 8px")));
  std::vector<QString> colours;
  for (const ColourOption& opt : COLOR_OPTS) {
    box->addItem(quorvane::tr(opt.name_key), QString::fromLatin1(opt.colour));
    colours.push_back(QString::fromLatin1(opt.colour));
  }
  box->setCurrentIndex(preselect_index(colours, saved));
  return box;
}

void AppSettingsTab::_set_swatch(const QString& colour) {
  _swatch_colour = colour;
  swatch->setAccessibleName(colour);
  swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px; border: 1px solid %2;")
                            .arg(sheet_colour(colour), C_BORDER));
}

QString AppSettingsTab::bucket_style(bool selected) {
  if (selected)
    return QStringLiteral(
               "QPushButton { background: %1; color: #000; border: none; padding: 5px 12px; "
               "border-radius: 4px; font-weight: bold; font-family: \"%2\"; font-size: 10px; }")
        .arg(C_BLUE(), FONT_UI);
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 5px 12px; "
             "border-radius: 4px; font-family: \"%4\"; font-size: 10px; }")
      .arg(C_PANEL, C_TEXT, C_BORDER, FONT_UI);
}

QPushButton* AppSettingsTab::bucket_button(int value) const {
  auto it = _bucket_btns.find(value);
  return it == _bucket_btns.end() ? nullptr : it->second;
}

QComboBox* AppSettingsTab::hm_combo(const QString& ex) const {
  auto it = _hm_combos.find(ex);
  return it == _hm_combos.end() ? nullptr : it->second;
}

QComboBox* AppSettingsTab::sp_combo(const QString& ex) const {
  auto it = _sp_combos.find(ex);
  return it == _sp_combos.end() ? nullptr : it->second;
}

QComboBox* AppSettingsTab::side_combo(const QString& ex, bool bid) const {
  auto it = _side_combos.find(ex);
  if (it == _side_combos.end()) return nullptr;
  return bid ? it->second.first : it->second.second;
}

void AppSettingsTab::_preview() {
  const QString colour = colour_data(combo_color);
  if (colour.isEmpty()) return;
  _set_swatch(colour);
  lbl_current->setText(quorvane::tr("settings_selecting_accent", {{"color", colour}}));
}

void AppSettingsTab::_select_bucket(int value) {
  for (const auto& [v, b] : _bucket_btns) b->setStyleSheet(bucket_style(v == value));
  _selected_bucket = value;
}

void AppSettingsTab::_apply_colorblind_preset() {
  auto apply = [](QComboBox* box, const ColourTable& preset, const ColourTable& fallback, const QString& ex) {
    QString target = table_colour(preset, ex);
    if (target.isEmpty()) target = table_colour(fallback, ex);
    const int i = find_colour(colours_of(box), target);
    if (i >= 0) box->setCurrentIndex(i);
  };
  for (const auto& [ex, box] : _hm_combos) apply(box, CB_HM_COLORS, HM_COLORS_DEFAULT, ex);
  for (const auto& [ex, box] : _sp_combos) apply(box, CB_SP_COLORS, SP_COLORS_DEFAULT, ex);
}

SettingsValues AppSettingsTab::values() const {
  SettingsValues v;
  v.accent = colour_data(combo_color);
  v.spread_threshold = spin_spread->value();
  v.obi_buy_threshold = spin_obi_buy->value();
  v.obi_sell_threshold = spin_obi_sell->value();
  v.sound_alert = chk_sound->isChecked();
  v.notif_alert = chk_notif->isChecked();
  for (const auto& [ex, box] : _hm_combos) v.heatmap_colors.emplace_back(ex, colour_data(box));
  for (const auto& [ex, box] : _sp_combos) v.spread_colors.emplace_back(ex, colour_data(box));
  v.heatmap_alpha = _alpha_slider->value();
  v.hm_side_color = chk_side_color->isChecked();
  for (const auto& [ex, boxes] : _side_combos)
    v.side_colors.emplace_back(ex, SideColour{colour_data(boxes.first), colour_data(boxes.second)});
  v.price_round = _selected_bucket;
  v.trade_size_btc = spin_trade_size->value();
  for (std::size_t i = 0; i < TAKER_FEE_DEFAULTS.size(); ++i)
    v.taker_fees[i] = _fee_spins.at(QString::fromLatin1(TAKER_FEE_DEFAULTS[i].exchange))->value();
  v.entry_uses_net = chk_entry_net->isChecked();
  return v;
}

void AppSettingsTab::_save() {
  const SaveOutcome out = save_settings_values(values());
  // The settings map holds the new values either way, so its readers follow.
  Q_EMIT settings_saved();
  if (out.written)
    show_box(this, QMessageBox::Information, quorvane::tr("settings_saved_title"),
             quorvane::tr("settings_saved_msg"));
  else
    show_box(
        this, QMessageBox::Warning, quorvane::tr("dlg_error"),
        quorvane::tr("dlg_unexpected",
                     {{"msg", QString::fromStdString(first_chars(out.error, UNEXPECTED_REASON_CHARS))}}));
}

// ------------------------------------------------------------ bot key issuing

void AppSettingsTab::_build_bot_key_section() {
  _section("settings_bot_key", C_YELLOW);
  QLabel* hint = lbl(quorvane::tr("settings_bot_key_hint"), 9, false, C_DIM);
  hint->setWordWrap(true);
  _form->addWidget(hint);
  _form->addSpacing(6);

  auto* row = new QHBoxLayout;
  _bot_key_name = new QLineEdit;
  _bot_key_name->setPlaceholderText(quorvane::tr("settings_bot_key_ph"));
  _bot_key_name->setAccessibleName(quorvane::tr("settings_bot_key_ph"));
  _bot_key_name->setStyleSheet(inp_style());
  _bot_key_name->setFixedHeight(30);
  row->addWidget(_bot_key_name, 1);
  _bot_key_expiry = new QDoubleSpinBox;
  _bot_key_expiry->setDecimals(0);
  _bot_key_expiry->setRange(BOT_KEY_MIN_DAYS, BOT_KEY_MAX_DAYS);
  _bot_key_expiry->setSingleStep(1);
  _bot_key_expiry->setValue(BOT_KEY_DEFAULT_DAYS);
  _bot_key_expiry->setSuffix(quorvane::tr("settings_bot_key_days"));
  _bot_key_expiry->setAccessibleName(quorvane::tr("settings_bot_key_days").trimmed());
  _bot_key_expiry->setFixedWidth(100);
  _bot_key_expiry->setStyleSheet(
      QStringLiteral("background: %1; color: %2; border: 1px solid %3; padding: 4px; "
                     "border-radius: 4px; font-size: 10px;")
          .arg(C_PANEL, C_TEXT, C_BORDER));
  row->addWidget(_bot_key_expiry);
  _btn_issue = new QPushButton(quorvane::tr("settings_bot_issue"));
  _btn_issue->setFixedWidth(64);
  _btn_issue->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: #000; font-weight: bold; "
                     "padding: 6px; border-radius: 4px; border: none; font-size: 10px; }"
                     "QPushButton:disabled { background: %2; color: %3; }")
          .arg(C_YELLOW, C_GRAY, C_DIM));
  connect(_btn_issue, &QPushButton::clicked, this, &AppSettingsTab::_generate_bot_key);
  row->addWidget(_btn_issue);
  _form->addLayout(row);
  _form->addSpacing(4);

  _bot_key_result = new QTextEdit;
  _bot_key_result->setReadOnly(true);
  _bot_key_result->setAcceptRichText(false);
  _bot_key_result->setFixedHeight(60);
  _bot_key_result->setPlaceholderText(quorvane::tr("settings_bot_key_result_ph"));
  _bot_key_result->setAccessibleName(quorvane::tr("settings_bot_key_result_ph"));
  _bot_key_result->setStyleSheet(
      QStringLiteral("QTextEdit { background: %1; color: %2; border: 1px solid %3; "
                     "border-radius: 4px; padding: 6px; font-family: monospace; "
                     "font-size: 9px; }")
          .arg(C_PANEL, C_GREEN, C_BORDER));
  _form->addWidget(_bot_key_result);
  QLabel* warn = lbl(quorvane::tr("settings_bot_key_warn"), 8, false, C_RED);
  warn->setWordWrap(true);
  _form->addWidget(warn);
  _form->addWidget(sep_frame());
}

void AppSettingsTab::_build_server_info() {
  _form->addWidget(lbl(quorvane::tr("settings_server_info"), 10, true));
  _lbl_host = lbl(quorvane::tr("settings_server_host", {{"host", net::API_BASE()}}), 9, false, C_DIM);
  _form->addWidget(_lbl_host);
}

void AppSettingsTab::_generate_bot_key() {
  const QString name = _bot_key_name->text().trimmed();
  if (name.isEmpty()) {
    show_box(this, QMessageBox::Warning, quorvane::tr("dlg_input_error"), quorvane::tr("dlg_enter_name"));
    return;
  }
  const long long days = std::llround(_bot_key_expiry->value());
  // One request at a time, and the fields stay as they were sent until the
  // answer is in, as if the window waited for it.
  _btn_issue->setEnabled(false);
  _bot_key_name->setReadOnly(true);
  _bot_key_expiry->setEnabled(false);
  try {
    std::thread(&AppSettingsTab::_issue, QPointer<AppSettingsTab>(this), net::API_BASE(), net::HEADERS(),
                name.toStdString(), days)
        .detach();
  } catch (const std::system_error& e) {
    KeyIssueResult r;
    r.outcome = KeyIssueOutcome::Unexpected;
    r.reason = QString::fromStdString(first_chars(e.what(), UNEXPECTED_REASON_CHARS));
    _on_key_issued(r);
  }
}

void AppSettingsTab::_issue(const QPointer<AppSettingsTab>& tab, const std::string& base,
                            const net::HeaderList& headers, const std::string& name, long long days) {
  KeyIssueResult result = issue_bot_key(base, headers, name, days);
  post_to_gui(tab, [result = std::move(result)](AppSettingsTab* t) { t->_on_key_issued(result); });
}

void AppSettingsTab::_on_key_issued(const KeyIssueResult& result) {
  _btn_issue->setEnabled(true);
  _bot_key_name->setReadOnly(false);
  _bot_key_expiry->setEnabled(true);
  if (result.outcome == KeyIssueOutcome::Issued) {
    // The only place the token goes.
    _bot_key_result->setPlainText(QString::fromStdString(result.token));
    _bot_key_name->clear();
  }
  const KeyIssueMessage msg = key_issue_message(result);
  show_box(this, msg.critical ? QMessageBox::Critical : QMessageBox::Information, msg.title, msg.text);
}

}  // namespace quorvane
