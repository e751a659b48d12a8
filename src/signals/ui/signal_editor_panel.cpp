#include "signals/ui/signal_editor_panel.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/locales.h"
#include "core/ui/style.h"
#include "signals/signal_form.h"
#include "signals/ui/condition_row.h"

namespace quorvane {

SignalEditorPanel::SignalEditorPanel(SignalEngine* engine, QWidget* parent)
    : QFrame(parent), _engine(engine) {
  setStyleSheet(panel_style());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(8);

  _placeholder = lbl(quorvane::tr("custom_placeholder"), 10, false, C_DIM);
  _placeholder->setAlignment(Qt::AlignCenter);
  _placeholder->setWordWrap(true);
  outer->addWidget(_placeholder, 1);

  _body = new QWidget;
  _body->hide();
  outer->addWidget(_body, 1);
  auto* body = new QVBoxLayout(_body);
  body->setSpacing(8);
  body->setContentsMargins(0, 0, 0, 0);

  // 1. Name.
  body->addWidget(lbl(quorvane::tr("custom_name_label"), 9, false, C_DIM));
  _name_edit = new QLineEdit;
  _name_edit->setStyleSheet(inp_style());
  _name_edit->setAccessibleName(quorvane::tr("custom_name_label"));
  body->addWidget(_name_edit);

  // 2. Logic.
  auto* logic_row = new QHBoxLayout;
  logic_row->addWidget(lbl(quorvane::tr("custom_logic_label"), 9, false, C_DIM));
  _rb_and = new QRadioButton(QStringLiteral("AND"));
  _rb_or = new QRadioButton(QStringLiteral("OR"));
  const QString radio_style = QStringLiteral("color: %1;").arg(C_TEXT);
  _rb_and->setStyleSheet(radio_style);
  _rb_or->setStyleSheet(radio_style);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(_rb_and);
  group->addButton(_rb_or);
  _rb_and->setChecked(true);
  logic_row->addWidget(_rb_and);
  logic_row->addWidget(_rb_or);
  logic_row->addStretch();
  body->addLayout(logic_row);

  // 3-4. Conditions.
  body->addWidget(lbl(quorvane::tr("custom_cond_label"), 9, false, C_DIM));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setMaximumHeight(220);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea { background: %1; border: 1px solid %2; }").arg(C_BG, C_BORDER) +
      scroll_style());
  auto* cond_host = new QWidget;
  cond_host->setStyleSheet(QStringLiteral("background: %1;").arg(C_BG));
  _cond_layout = new QVBoxLayout(cond_host);
  _cond_layout->setSpacing(2);
  _cond_layout->setContentsMargins(4, 4, 4, 4);
  _cond_layout->addStretch();
  scroll->setWidget(cond_host);
  body->addWidget(scroll);

  // 5. Add a condition.
  auto* add_btn = new QPushButton(quorvane::tr("custom_add_cond"));
  add_btn->setStyleSheet(btn_style(C_GRAY, C_BLUE()));
  connect(add_btn, &QPushButton::clicked, this, [this] { _add_row(); });
  body->addWidget(add_btn);

  // 6. Webhook.
  body->addWidget(lbl(quorvane::tr("custom_webhook"), 9, false, C_DIM));
  _webhook_edit = new QLineEdit;
  _webhook_edit->setStyleSheet(inp_style());
  _webhook_edit->setPlaceholderText(QStringLiteral("https://discord.com/api/webhooks/..."));
  _webhook_edit->setAccessibleName(quorvane::tr("custom_webhook"));
  body->addWidget(_webhook_edit);

  // 7. Cooldown.
  auto* cd_row = new QHBoxLayout;
  cd_row->addWidget(lbl(quorvane::tr("custom_cooldown"), 9, false, C_DIM));
  _cooldown_edit = new QLineEdit(QStringLiteral("60"));
  _cooldown_edit->setFixedWidth(70);
  _cooldown_edit->setStyleSheet(inp_style());
  _cooldown_edit->setAccessibleName(quorvane::tr("custom_cooldown"));
  cd_row->addWidget(_cooldown_edit);
  cd_row->addWidget(lbl(quorvane::tr("custom_sec"), 9, false, C_DIM));
  cd_row->addStretch();
  body->addLayout(cd_row);

  // 8. Buttons.
  auto* btn_row = new QHBoxLayout;
  _btn_save = new QPushButton(quorvane::tr("custom_save"));
  _btn_save->setStyleSheet(btn_style(C_GREEN, QStringLiteral("#000")));
  _btn_test = new QPushButton(quorvane::tr("custom_test"));
  _btn_test->setStyleSheet(btn_style(C_BLUE(), QStringLiteral("#000")));
  _btn_delete = new QPushButton(quorvane::tr("custom_delete"));
  _btn_delete->setStyleSheet(btn_style(C_RED, QStringLiteral("#fff")));
  connect(_btn_save, &QPushButton::clicked, this, &SignalEditorPanel::_save);
  connect(_btn_test, &QPushButton::clicked, this, &SignalEditorPanel::_test);
  connect(_btn_delete, &QPushButton::clicked, this, &SignalEditorPanel::_delete);
  btn_row->addWidget(_btn_save);
  btn_row->addWidget(_btn_test);
  btn_row->addStretch();
  btn_row->addWidget(_btn_delete);
  body->addLayout(btn_row);

  show_placeholder();
}

bool SignalEditorPanel::placeholder_shown() const { return !_placeholder->isHidden() && _body->isHidden(); }

void SignalEditorPanel::show_placeholder() {
  _body->hide();
  _placeholder->show();
  _sig_id.reset();
  _clear_conds();
}

void SignalEditorPanel::new_signal() {
  _sig_id.reset();
  _clear_conds();
  _name_edit->clear();
  _rb_and->setChecked(true);
  _webhook_edit->clear();
  _cooldown_edit->setText(QStringLiteral("60"));
  _btn_delete->hide();
  _add_row();
  _placeholder->hide();
  _body->show();
}

void SignalEditorPanel::load(const CustomSignal& sig) {
  _sig_id = signal_id(sig);
  _clear_conds();
  _name_edit->setText(QString::fromStdString(signal_name(sig)));
  const Json& logic = jget(sig, "logic");
  if (logic.is_string() && logic.get_ref<const std::string&>() == "OR")
    _rb_or->setChecked(true);
  else
    _rb_and->setChecked(true);
  const Json& conds = signal_conditions(sig);
  for (const Json& c : conds) _add_row(c);
  if (conds.empty()) _add_row();
  _webhook_edit->setText(QString::fromStdString(jstr(sig, "webhook_url")));
  const Json& cd = jget(sig, "cooldown_sec");
  _cooldown_edit->setText(cd.is_number() ? QString::fromStdString(value_text(cd)) : QStringLiteral("60"));
  _btn_delete->show();
  _placeholder->hide();
  _body->show();
}

void SignalEditorPanel::_clear_conds() {
  for (ConditionRow* row : _cond_rows) {
    _cond_layout->removeWidget(row);
    row->hide();
    // deleteLater: the call may come from within a row's own signal.
    row->deleteLater();
  }
  _cond_rows.clear();
}

void SignalEditorPanel::_add_row(const std::optional<SignalCondition>& cond) {
  auto* row = new ConditionRow(cond);
  connect(row, &ConditionRow::removed, this, &SignalEditorPanel::_remove_row);
  _cond_rows.push_back(row);
  _cond_layout->insertWidget(_cond_layout->count() - 1, row);
}

void SignalEditorPanel::_remove_row(ConditionRow* row) {
  auto it = std::find(_cond_rows.begin(), _cond_rows.end(), row);
  if (it == _cond_rows.end()) return;
  _cond_rows.erase(it);
  _cond_layout->removeWidget(row);
  row->hide();
  row->deleteLater();  // its button's click is still on the stack
}

std::optional<CustomSignal> SignalEditorPanel::_build_sig() {
  SignalForm form;
  form.name = _name_edit->text();
  form.logic_and = _rb_and->isChecked();
  for (ConditionRow* row : _cond_rows) form.conditions.push_back(row->get_cond());
  form.webhook_url = _webhook_edit->text();
  form.cooldown_text = _cooldown_edit->text();
  SignalFormError error;
  auto sig = build_signal_record(form, _sig_id, &error);
  if (!sig) {
    QMessageBox box(QMessageBox::Warning, quorvane::tr("dlg_input_error"),
                    quorvane::tr(error.key, {{"val", error.val}}), QMessageBox::Ok, this);
    box.exec();
  }
  return sig;
}

void SignalEditorPanel::_save() {
  auto sig = _build_sig();
  if (!sig) return;
  const QString name = QString::fromStdString(signal_name(*sig));
  if (_sig_id) {
    _engine->update_signal(*sig);
  } else {
    _sig_id = signal_id(*sig);
    _engine->add_signal(*sig);
    _btn_delete->show();
  }
  // The engine keeps the change in memory either way; a failed write is told
  // instead of the confirmation.
  const std::string save_error = _engine->save_error();
  Q_EMIT saved();
  if (!save_error.empty()) {
    QMessageBox box(QMessageBox::Warning, quorvane::tr("dlg_error"),
                    quorvane::tr("dlg_unexpected", {{"msg", save_error}}), QMessageBox::Ok, this);
    box.exec();
    return;
  }
  QMessageBox box(QMessageBox::Information, quorvane::tr("dlg_save_title"),
                  quorvane::tr("dlg_signal_saved", {{"name", name}}), QMessageBox::Ok, this);
  box.exec();
}

void SignalEditorPanel::_test() {
  auto sig = _build_sig();
  if (!sig) return;
  if (signal_webhook(*sig).empty()) {
    QMessageBox box(QMessageBox::Warning, quorvane::tr("dlg_input_error"),
                    quorvane::tr("dlg_webhook_missing"), QMessageBox::Ok, this);
    box.exec();
    return;
  }
  if (_engine->fire_test(*sig)) {
    QMessageBox box(QMessageBox::Information, quorvane::tr("dlg_test_title"), quorvane::tr("dlg_test_ok"),
                    QMessageBox::Ok, this);
    box.exec();
  } else {
    QMessageBox box(QMessageBox::Warning, quorvane::tr("dlg_fail_title"), quorvane::tr("dlg_webhook_fail"),
                    QMessageBox::Ok, this);
    box.exec();
  }
}

void SignalEditorPanel::_delete() {
  QMessageBox box(QMessageBox::Question, quorvane::tr("dlg_delete_title"), quorvane::tr("dlg_delete_confirm"),
                  QMessageBox::Yes | QMessageBox::No, this);
  if (box.exec() != QMessageBox::Yes) return;
  Q_EMIT deleted(QString::fromStdString(_sig_id.value_or(std::string())));
  show_placeholder();
}

}  // namespace quorvane
