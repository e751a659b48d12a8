#pragma once
// Entry alerts: a two-tone beep and a tray message when a pair's entry_ok
// turns from false to true. GUI thread only.

#include <map>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/json_util.h"

class QApplication;
class QSystemTrayIcon;

namespace quorvane {

class NotificationManager : public QObject {
  Q_OBJECT

 public:
  // Creates the tray icon (parent: the application object) with the style's
  // information icon and shows it at once.
  explicit NotificationManager(QApplication* app, QObject* parent = nullptr);
  // Removes the icon this manager put up, so a window replaced after a
  // re-login leaves no second icon behind.
  ~NotificationManager() override;

  // Compares each pair's entry_ok with the one remembered from the last check
  // and raises the switched-on alerts on a rising edge. While both kinds are
  // switched off nothing is tracked.
  void check(const Json& signals);

  // Plays 880 Hz for 150 ms, then 1100 Hz for 220 ms; failures are ignored.
  // Blocks: runs on a thread of its own.
  static void _beep();

  QPointer<QSystemTrayIcon> _tray;
  std::map<std::string, bool> _prev_ok;

 protected:
  // The two side effects of an alert; tests replace them to record alerts
  // without sound or tray.
  virtual void start_beep();
  virtual void show_message(const QString& title, const QString& body);
};

}  // namespace quorvane
