#pragma once
// The settings page: one scrolling form over the settings the views read,
// saved all at once, then the bot key and server information sections.
// Controls take their values from the settings map once, when built.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "settings_ui/bot_key.h"
#include "settings_ui/settings_form.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTextEdit;
class QVBoxLayout;

namespace quorvane {

class AppSettingsTab : public QWidget {
  Q_OBJECT
 public:
  explicit AppSettingsTab(QWidget* parent = nullptr);

  // What the form would save now.
  SettingsValues values() const;

  // Read-only access for tests.
  QDoubleSpinBox* spread_box() const { return spin_spread; }
  QDoubleSpinBox* obi_buy_box() const { return spin_obi_buy; }
  QDoubleSpinBox* obi_sell_box() const { return spin_obi_sell; }
  QDoubleSpinBox* trade_size_box() const { return spin_trade_size; }
  QDoubleSpinBox* taker_fee_box(const QString& ex) const;
  QCheckBox* entry_net_box() const { return chk_entry_net; }
  QCheckBox* sound_box() const { return chk_sound; }
  QCheckBox* notif_box() const { return chk_notif; }
  QComboBox* accent_box() const { return combo_color; }
  QFrame* swatch_frame() const { return swatch; }
  QString swatch_colour() const { return _swatch_colour; }
  QLabel* current_label() const { return lbl_current; }
  QPushButton* bucket_button(int value) const;
  long long selected_bucket() const { return _selected_bucket; }
  QComboBox* hm_combo(const QString& ex) const;
  QComboBox* sp_combo(const QString& ex) const;
  QComboBox* side_combo(const QString& ex, bool bid) const;
  QSlider* alpha_slider() const { return _alpha_slider; }
  QLabel* alpha_label() const { return _alpha_lbl; }
  QCheckBox* side_box() const { return chk_side_color; }
  QLineEdit* bot_key_name() const { return _bot_key_name; }
  QDoubleSpinBox* bot_key_expiry() const { return _bot_key_expiry; }
  QTextEdit* bot_key_result() const { return _bot_key_result; }
  QPushButton* issue_button() const { return _btn_issue; }
  QLabel* host_label() const { return _lbl_host; }

  // The two bucket styles.
  static QString bucket_style(bool selected);

 Q_SIGNALS:
  void settings_saved();

 public Q_SLOTS:
  void _preview();
  void _select_bucket(int value);
  void _apply_colorblind_preset();
  void _save();
  void _generate_bot_key();

 private:
  QDoubleSpinBox* _spin(double lo, double hi, double step, int decimals, const QString& suffix, double value);
  void _row2(const QString& label, QWidget* control, const QString& hint = {});
  QComboBox* _color_combo(const QString& saved);
  void _set_swatch(const QString& colour);
  // The page is built section by section, top to bottom.
  void _build_page();
  void _section(const char* key, const QString& colour);
  void _build_thresholds(const SettingsValues& saved);
  void _build_execution(const SettingsValues& saved);
  void _build_alerts(const SettingsValues& saved);
  void _build_accent(const SettingsValues& saved);
  void _build_heatmap(const SettingsValues& saved);
  void _build_buckets(const SettingsValues& saved);
  // One colour box per exchange, under a heading, for one colour set.
  void _build_colour_set(const char* heading, const std::vector<std::pair<QString, QString>>& saved_colours,
                         const char* suffix, std::map<QString, QComboBox*>& combos);
  void _build_alpha(const SettingsValues& saved);
  void _build_side_colours(const SettingsValues& saved);
  void _build_save_button();
  void _build_bot_key_section();
  void _build_server_info();
  // Back on the GUI thread with the outcome of one issue.
  void _on_key_issued(const KeyIssueResult& result);
  static void _issue(const QPointer<AppSettingsTab>& tab, const std::string& base,
                     const net::HeaderList& headers, const std::string& name, long long days);

  QVBoxLayout* _form = nullptr;
  QDoubleSpinBox* spin_spread = nullptr;
  QDoubleSpinBox* spin_obi_buy = nullptr;
  QDoubleSpinBox* spin_obi_sell = nullptr;
  QDoubleSpinBox* spin_trade_size = nullptr;
  std::map<QString, QDoubleSpinBox*> _fee_spins;  // exchange key to its taker fee
  QCheckBox* chk_entry_net = nullptr;
  QCheckBox* chk_sound = nullptr;
  QCheckBox* chk_notif = nullptr;
  QComboBox* combo_color = nullptr;
  QFrame* swatch = nullptr;
  QString _swatch_colour;
  QLabel* lbl_current = nullptr;
  std::map<int, QPushButton*> _bucket_btns;
  long long _selected_bucket = 5;
  // Exchange key to box; std::map keeps binance, bybit, kraken in order.
  std::map<QString, QComboBox*> _hm_combos;
  std::map<QString, QComboBox*> _sp_combos;
  QSlider* _alpha_slider = nullptr;
  QLabel* _alpha_lbl = nullptr;
  QCheckBox* chk_side_color = nullptr;
  std::map<QString, std::pair<QComboBox*, QComboBox*>> _side_combos;  // bid, ask

  QLineEdit* _bot_key_name = nullptr;
  QDoubleSpinBox* _bot_key_expiry = nullptr;
  QPushButton* _btn_issue = nullptr;
  QTextEdit* _bot_key_result = nullptr;
  QLabel* _lbl_host = nullptr;
};

}  // namespace quorvane
