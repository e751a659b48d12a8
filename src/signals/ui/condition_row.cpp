#include "signals/ui/condition_row.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "core/locales.h"
#include "core/ui/style.h"
#include "signals/signal_form.h"

namespace quorvane {

ConditionRow::ConditionRow(const std::optional<SignalCondition>& cond, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(4);

  const QString box_style =
      QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; padding: 3px; }")
          .arg(C_GRAY, C_TEXT, C_BORDER);

  _ind_box = new QComboBox;
  for (const auto& entry : INDICATORS()) _ind_box->addItem(entry.second);
  _ind_box->setStyleSheet(box_style);

  _op_box = new QComboBox;
  for (const auto& entry : OPERATORS()) _op_box->addItem(entry.second);
  _op_box->setFixedWidth(160);
  _op_box->setStyleSheet(box_style);

  _val_edit = new QLineEdit;
  _val_edit->setFixedWidth(80);
  _val_edit->setPlaceholderText(quorvane::tr("custom_val_ph"));
  _val_edit->setAccessibleName(quorvane::tr("custom_val_ph"));
  _val_edit->setStyleSheet(inp_style());

  _del_btn = new QPushButton(QStringLiteral("\u2715"));
  _del_btn->setFixedWidth(28);
  _del_btn->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: none; font-weight: bold; }")
          .arg(C_GRAY, C_RED));
  connect(_del_btn, &QPushButton::clicked, this, [this] { Q_EMIT removed(this); });

  layout->addWidget(_ind_box, 1);
  layout->addWidget(_op_box);
  layout->addWidget(_val_edit);
  layout->addWidget(_del_btn);

  if (cond) load(*cond);
}

void ConditionRow::load(const SignalCondition& cond) {
  _ind_box->setCurrentIndex(indicator_index(jstr(cond, "indicator")));
  _op_box->setCurrentIndex(operator_index(jstr(cond, "operator")));
  _val_edit->setText(QString::fromStdString(value_text(jget(cond, "value"))));
}

SignalCondition ConditionRow::get_cond() const {
  return make_condition(_ind_box->currentIndex(), _op_box->currentIndex(), _val_edit->text());
}

}  // namespace quorvane
