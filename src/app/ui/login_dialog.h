#pragma once
// The login dialog: language, access token, consent to the disclaimer, and
// the token check against the dashboard server.

#include <QDialog>
#include <QString>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorvane {

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LoginDialog(QWidget* parent = nullptr);

  QString get_token() const { return _token; }

  // Test seams; the program keeps 10 attempts and 300 waits of 100 ms.
  void set_retry_policy(int max_attempts, int wait_steps, int step_ms);

  QComboBox* _lang_combo = nullptr;
  QLineEdit* _tok_inp = nullptr;
  QCheckBox* _agree_cb = nullptr;
  QLabel* err = nullptr;
  QPushButton* btn = nullptr;

 Q_SIGNALS:
  // Every text shown in the message line, in order (progress and failures).
  void message_shown(const QString& text);

 public Q_SLOTS:
  void _on_lang_change(int index);
  void _apply_lang();
  void _on_agree_change(int state);
  void _update_btn_state();
  void _connect();

 private:
  void show_message(const QString& text);
  void repaint_now();
  void on_success(const std::string& token);

  QString _token;
  bool _checking = false;
  int _max_attempts = 10;
  int _wait_steps = 300;
  int _step_ms = 100;

  QLabel* _title = nullptr;
  QLabel* _tok_label = nullptr;
  QLabel* _disc_title = nullptr;
  QPlainTextEdit* _disc_box = nullptr;
};

// "YYYY-MM-DD HH:MM" in UTC.
QString utc_minute_stamp();

}  // namespace quorvane
