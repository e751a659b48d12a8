#pragma once
// One condition of the signal editor: indicator, operator, threshold, and a
// button that removes the row.

#include <QWidget>
#include <optional>

#include "signals/signal_engine.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace quorvane {

class ConditionRow : public QWidget {
  Q_OBJECT
 public:
  explicit ConditionRow(const std::optional<SignalCondition>& cond = std::nullopt, QWidget* parent = nullptr);

  void load(const SignalCondition& cond);
  SignalCondition get_cond() const;

  QComboBox* ind_box() const { return _ind_box; }
  QComboBox* op_box() const { return _op_box; }
  QLineEdit* val_edit() const { return _val_edit; }
  QPushButton* del_button() const { return _del_btn; }

 Q_SIGNALS:
  void removed(quorvane::ConditionRow* row);

 private:
  QComboBox* _ind_box;
  QComboBox* _op_box;
  QLineEdit* _val_edit;
  QPushButton* _del_btn;
};

}  // namespace quorvane
