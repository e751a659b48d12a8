#pragma once
// The custom-signal tab: the list of signals with their live state marks on
// the left, the editor on the right.

#include <QWidget>

#include "signals/signal_engine.h"

class QListWidget;

namespace quorvane {

class SignalEditorPanel;

class CustomSignalTab : public QWidget {
  Q_OBJECT
 public:
  // The engine must outlive every call into the tab; the tab's destruction
  // never touches it.
  explicit CustomSignalTab(SignalEngine* engine, QWidget* parent = nullptr);
  ~CustomSignalTab() override;

  // Every tick, with the states `evaluate` returned; changes no selection.
  void update_states(const SignalStates& states);

  QListWidget* list() const { return _list; }
  SignalEditorPanel* editor() const { return _editor; }

 private:
  void _refresh_list();
  void _new_signal();
  void _on_select(int row);
  void _on_deleted(const QString& sig_id);

  SignalEngine* _engine;
  QListWidget* _list;
  SignalEditorPanel* _editor;
};

}  // namespace quorvane
