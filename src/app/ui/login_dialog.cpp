#include "app/ui/login_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "core/locales.h"
#include "core/settings.h"
#include "core/ui/style.h"
#include "net/connection.h"
#include "net/http_client.h"
#include "platform/credential_store.h"

namespace quorvane {

namespace {
constexpr long kCheckTimeoutMs = 20000;
constexpr int kRetrySeconds = 30;
}  // namespace

QString utc_minute_stamp() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Quorvane"));
  setFixedSize(520, 580);
  setStyleSheet(QStringLiteral("background: %1; color: %2;").arg(C_BG, C_TEXT));

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(32, 28, 32, 28);
  root->setSpacing(0);

  // Row 1: language box at the right.
  auto* lang_row = new QHBoxLayout;
  lang_row->addStretch();
  _lang_combo = new QComboBox;
  for (const auto& lang : LANG_NAMES)
    _lang_combo->addItem(QString::fromUtf8(lang.name), QString::fromLatin1(lang.code));
  _lang_combo->setStyleSheet(
      QStringLiteral(
          "QComboBox { background: %1; color: %2; border: 1px solid %3; padding: 3px 8px; "
          "border-radius: 4px; font-size: 10px; }"
          "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %4; }")
          .arg(C_PANEL, C_TEXT, C_BORDER, accent_tint(64)));
  int start_index = 0;
  for (int i = 0; i < 4; ++i)
    if (LANG() == LANG_NAMES[i].code) start_index = i;
  _lang_combo->setCurrentIndex(start_index);
  lang_row->addWidget(_lang_combo);
  root->addLayout(lang_row);
  root->addSpacing(6);

  _title = lbl(QString(), 15, true, C_BLUE());
  _title->setAlignment(Qt::AlignCenter);
  root->addWidget(_title);
  root->addSpacing(14);
  root->addWidget(sep_frame());
  root->addSpacing(12);

  _tok_label = lbl(QString(), 10);
  root->addWidget(_tok_label);
  root->addSpacing(4);

  _tok_inp = new QLineEdit;
  _tok_inp->setEchoMode(QLineEdit::Password);
  _tok_inp->setStyleSheet(inp_style());
  std::optional<std::string> remembered = platform::credential_store().read_token();
  // Without a keyring, a re-login still offers the token this run accepted
  // (held in memory only).
  if (!remembered && !net::API_TOKEN().empty()) remembered = net::API_TOKEN();
  if (!remembered) {
    std::string legacy = setting_string("last_token", "");
    if (!legacy.empty()) remembered = legacy;
  }
  if (remembered) _tok_inp->setText(QString::fromStdString(*remembered));
  root->addWidget(_tok_inp);
  root->addSpacing(12);

  _disc_title = lbl(QString(), 9, true, C_YELLOW);
  root->addWidget(_disc_title);
  root->addSpacing(4);

  _disc_box = new QPlainTextEdit;
  _disc_box->setReadOnly(true);
  _disc_box->setFixedHeight(160);
  _disc_box->setStyleSheet(
      QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 4px; padding: 6px; "
                     "font-size: 9px; font-family: \"%4\", sans-serif;")
          .arg(C_PANEL, C_DIM, C_BORDER, FONT_UI));
  root->addWidget(_disc_box);
  root->addSpacing(8);

  _agree_cb = new QCheckBox;
  _agree_cb->setStyleSheet(
      QStringLiteral(
          "QCheckBox { color: %1; font-size: 10px; }"
          "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid %2; border-radius: 3px; "
          "background: %3; }"
          "QCheckBox::indicator:checked { background: %4; border-color: %4; }")
          .arg(C_TEXT, C_BORDER, C_PANEL, C_BLUE()));
  _agree_cb->setChecked(setting_bool("disclaimer_agreed", false));
  root->addWidget(_agree_cb);
  root->addSpacing(10);

  err = lbl(QString(), 9, false, C_RED);
  err->setAlignment(Qt::AlignCenter);
  err->setWordWrap(true);
  root->addWidget(err);
  root->addSpacing(6);

  btn = new QPushButton;
  btn->setStyleSheet(
      QStringLiteral(
          "QPushButton { background: %1; color: #000; border: none; padding: 10px; font-size: 11px; "
          "font-weight: bold; border-radius: 4px; }"
          "QPushButton:hover { background: %4; }"
          "QPushButton:disabled { background: %2; color: %3; }")
          .arg(C_BLUE(), C_GRAY, C_DIM, C_HOVER));
  // Return in the token field already connects; as the dialog's default
  // button it would start a second check right after the first.
  btn->setAutoDefault(false);
  btn->setDefault(false);
  root->addWidget(btn);

  connect(_lang_combo, &QComboBox::currentIndexChanged, this, &LoginDialog::_on_lang_change);
  connect(_agree_cb, &QCheckBox::stateChanged, this, &LoginDialog::_on_agree_change);
  connect(btn, &QPushButton::clicked, this, &LoginDialog::_connect);
  connect(_tok_inp, &QLineEdit::returnPressed, this, &LoginDialog::_connect);

  _apply_lang();
}

void LoginDialog::set_retry_policy(int max_attempts, int wait_steps, int step_ms) {
  _max_attempts = max_attempts;
  _wait_steps = wait_steps;
  _step_ms = step_ms;
}

void LoginDialog::_on_lang_change(int index) {
  LANG() = _lang_combo->itemData(index).toString().toStdString();
  _apply_lang();
}

void LoginDialog::_apply_lang() {
  _title->setText(quorvane::tr("app_title"));
  _tok_label->setText(quorvane::tr("token_label"));
  _tok_inp->setPlaceholderText(quorvane::tr("token_placeholder"));
  _disc_title->setText(quorvane::tr("disclaimer_title"));
  _disc_box->setPlainText(quorvane::tr("disclaimer_text"));
  _agree_cb->setText(setting_bool("disclaimer_agreed", false) ? quorvane::tr("agree_short")
                                                              : quorvane::tr("agree_text"));
  btn->setText(quorvane::tr("connect_button"));
  _update_btn_state();
}

void LoginDialog::_on_agree_change(int) { _update_btn_state(); }

void LoginDialog::_update_btn_state() { btn->setEnabled(_agree_cb->isChecked() && !_checking); }

void LoginDialog::show_message(const QString& text) {
  err->setText(text);
  Q_EMIT message_shown(text);
}

void LoginDialog::repaint_now() {
  err->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void LoginDialog::_connect() {
  if (!_agree_cb->isChecked() || _checking) return;
  const QString token = _tok_inp->text().trimmed();
  if (token.isEmpty()) {
    show_message(quorvane::tr("err_no_token"));
    return;
  }
  _checking = true;
  btn->setEnabled(false);
  show_message(quorvane::tr("connecting"));
  repaint_now();

  const std::string tok = token.toStdString();
  const std::string url = net::API_BASE() + "/api/dashboard";
  const net::HeaderList headers{{"Authorization", "Bearer " + tok}};

  for (int attempt = 1; attempt <= _max_attempts; ++attempt) {
    show_message(quorvane::tr("connecting_attempt", {{"attempt", attempt}, {"max", _max_attempts}}));
    repaint_now();
    net::HttpResult res = net::http_get(url, headers, {}, kCheckTimeoutMs, kCheckTimeoutMs);
    if (res.answered()) {
      if (res.status == 200) {
        _checking = false;
        on_success(tok);
        return;
      }
      if (res.status == 401)
        show_message(quorvane::tr("err_unauthorized"));
      else
        show_message(quorvane::tr("err_server_error", {{"code", static_cast<long long>(res.status)}}));
      break;
    }
    QString failure;
    if (res.failure == net::HttpFailure::CouldNotConnect)
      failure = quorvane::tr("err_conn_attempt",
                             {{"attempt", attempt}, {"max", _max_attempts}, {"sec", kRetrySeconds}});
    else if (res.failure == net::HttpFailure::TimedOut)
      failure = quorvane::tr("err_timeout_attempt",
                             {{"attempt", attempt}, {"max", _max_attempts}, {"sec", kRetrySeconds}});
    else
      failure = quorvane::tr("err_generic_attempt", {{"msg", QString::fromStdString(res.error_text).left(50)},
                                                     {"attempt", attempt},
                                                     {"max", _max_attempts}});
    if (attempt == _max_attempts) {
      show_message(quorvane::tr("err_timeout_final"));
      break;
    }
    show_message(failure);
    for (int step = 0; step < _wait_steps; ++step) {
      QCoreApplication::processEvents();
      QThread::msleep(static_cast<unsigned long>(_step_ms));
      if (!isVisible()) return;  // closed during the wait: the sequence ends here
    }
  }
  _checking = false;
  _update_btn_state();
}

void LoginDialog::on_success(const std::string& token) {
  _token = QString::fromStdString(token);
  // An unavailable keyring must not block the login; the token is then not remembered.
  platform::credential_store().write_token(token);

  Json file = _load_settings();
  file["ui_lang"] = LANG();
  file["disclaimer_agreed"] = true;
  file["disclaimer_agreed_at"] = utc_minute_stamp().toStdString();
  file.erase("last_token");
  std::string error;
  if (!_save_settings(file, &error)) qWarning("settings not saved: %s", error.c_str());
  merge_settings(file);
  SETTINGS().erase("last_token");
  accept();
}

}  // namespace quorvane
