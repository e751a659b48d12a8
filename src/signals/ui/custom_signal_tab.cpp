#include "signals/ui/custom_signal_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/locales.h"
#include "core/ui/style.h"
#include "signals/signal_form.h"
#include "signals/ui/signal_editor_panel.h"

namespace quorvane {

CustomSignalTab::CustomSignalTab(SignalEngine* engine, QWidget* parent) : QWidget(parent), _engine(engine) {
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(8);
  layout->setContentsMargins(8, 8, 8, 8);

  auto* left = new QFrame;
  left->setStyleSheet(panel_style());
  left->setFixedWidth(270);
  auto* left_layout = new QVBoxLayout(left);
  left_layout->addWidget(lbl(quorvane::tr("custom_title"), 11, true, C_BLUE()));

  auto* new_btn = new QPushButton(quorvane::tr("custom_new"));
  new_btn->setStyleSheet(btn_style(C_GREEN, QStringLiteral("#000")));
  connect(new_btn, &QPushButton::clicked, this, &CustomSignalTab::_new_signal);
  left_layout->addWidget(new_btn);

  _list = new QListWidget;
  _list->setAccessibleName(quorvane::tr("custom_title"));
  _list->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; border: none; "
                                      "font-family: Consolas; font-size: 10px; }"
                                      "QListWidget::item { padding: 8px 4px; border-bottom: 1px solid %3; }"
                                      "QListWidget::item:selected { background: %4; color: %5; }")
                           .arg(C_BG, C_TEXT, C_BORDER, C_GRAY, C_BLUE()));
  left_layout->addWidget(_list, 1);
  layout->addWidget(left);

  _editor = new SignalEditorPanel(engine);
  layout->addWidget(_editor, 1);

  connect(_editor, &SignalEditorPanel::saved, this, &CustomSignalTab::_refresh_list);
  connect(_editor, &SignalEditorPanel::deleted, this, &CustomSignalTab::_on_deleted);
  connect(_list, &QListWidget::currentRowChanged, this, &CustomSignalTab::_on_select);
  _refresh_list();
}

CustomSignalTab::~CustomSignalTab() {
  // The children go after this destructor (and, in the main window, after the
  // engine); a current-row change while the list is torn down must not reach us.
  _list->disconnect(this);
  _editor->disconnect(this);
}

void CustomSignalTab::_refresh_list() {
  const int current = _list->currentRow();
  _list->clear();
  const auto& signals = _engine->get_signals();
  const SignalStates& states = _engine->get_states();
  for (const auto& sig : signals) _list->addItem(signal_item_text(sig, states));
  if (current >= 0 && current < _list->count()) _list->setCurrentRow(current);
}

void CustomSignalTab::update_states(const SignalStates& states) {
  const auto& signals = _engine->get_signals();
  const int n = std::min(static_cast<int>(signals.size()), _list->count());
  for (int i = 0; i < n; ++i) {
    QListWidgetItem* item = _list->item(i);
    const QString text = signal_item_text(signals[static_cast<size_t>(i)], states);
    if (item->text() != text) item->setText(text);
  }
}

void CustomSignalTab::_new_signal() {
  _list->clearSelection();
  _list->setCurrentRow(-1);
  _editor->new_signal();
}

void CustomSignalTab::_on_select(int row) {
  const auto& signals = _engine->get_signals();
  if (row < 0 || row >= static_cast<int>(signals.size())) return;
  _editor->load(signals[static_cast<size_t>(row)]);
}

void CustomSignalTab::_on_deleted(const QString& sig_id) {
  _engine->delete_signal(sig_id.toStdString());
  _refresh_list();
}

}  // namespace quorvane
