#pragma once
// The editor of one custom signal: name, logic, conditions, webhook address
// and cooldown, with Save, Test and Delete.

#include <QFrame>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "signals/signal_engine.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace quorvane {

class ConditionRow;

class SignalEditorPanel : public QFrame {
  Q_OBJECT
 public:
  explicit SignalEditorPanel(SignalEngine* engine, QWidget* parent = nullptr);

  void show_placeholder();
  void new_signal();
  void load(const CustomSignal& sig);

  // The id of the signal being edited; nothing for one not yet saved.
  const std::optional<std::string>& sig_id() const { return _sig_id; }
  const std::vector<ConditionRow*>& cond_rows() const { return _cond_rows; }
  bool placeholder_shown() const;

 Q_SIGNALS:
  void saved();
  void deleted(const QString& sig_id);

 private:
  void _clear_conds();
  void _add_row(const std::optional<SignalCondition>& cond = std::nullopt);
  void _remove_row(ConditionRow* row);
  std::optional<CustomSignal> _build_sig();
  void _save();
  void _test();
  void _delete();

  SignalEngine* _engine;
  std::optional<std::string> _sig_id;
  std::vector<ConditionRow*> _cond_rows;

  QLabel* _placeholder;
  QWidget* _body;
  QLineEdit* _name_edit;
  QRadioButton* _rb_and;
  QRadioButton* _rb_or;
  QVBoxLayout* _cond_layout;
  QLineEdit* _webhook_edit;
  QLineEdit* _cooldown_edit;
  QPushButton* _btn_save;
  QPushButton* _btn_test;
  QPushButton* _btn_delete;
};

}  // namespace quorvane
