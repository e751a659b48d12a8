#include "analytics/ui/notification_manager.h"

#include <array>
#include <string_view>
#include <thread>

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

#include "core/locales.h"
#include "core/settings.h"
#include "platform/tone.h"

namespace quorvane {

NotificationManager::NotificationManager(QApplication* app, QObject* parent) : QObject(parent) {
  _tray = new QSystemTrayIcon(app);
  _tray->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation));
  _tray->show();
}

NotificationManager::~NotificationManager() {
  // The application may already have deleted it at exit.
  delete _tray.data();
}

void NotificationManager::check(const Json& signals) {
  const bool sound = setting_bool("sound_alert", true);
  const bool notif = setting_bool("notif_alert", true);
  if (!sound && !notif) return;
  if (!signals.is_object()) return;

  for (auto it = signals.begin(); it != signals.end(); ++it) {
    const std::string& pair = it.key();
    auto prev_it = _prev_ok.find(pair);
    const bool prev = prev_it != _prev_ok.end() && prev_it->second;
    const bool cur = jbool(*it, "entry_ok", false);

    if (cur && !prev) {
      if (sound) start_beep();
      if (notif) {
        const std::string_view key(pair);
        const auto cut = key.find("_vs_");
        const std::string_view buy = key.substr(0, cut);
        const std::string_view sell =
            cut == std::string_view::npos ? std::string_view{} : key.substr(cut + 4);
        const QString title = quorvane::tr(
            "notif_signal_title",
            {{"buy", QString::fromUtf8(buy.data(), static_cast<qsizetype>(buy.size())).toUpper()},
             {"sell", QString::fromUtf8(sell.data(), static_cast<qsizetype>(sell.size())).toUpper()}});
        const QString body = quorvane::tr("notif_signal_body", {{"spread", jnum(*it, "spread_pct", 0.0)}});
        show_message(title, body);
      }
    }
    _prev_ok[pair] = cur;
  }
}

void NotificationManager::_beep() {
  static constexpr std::array<platform::Tone, 2> TONES{{{880.0, 150}, {1100.0, 220}}};
  platform::play_tones(TONES);
}

void NotificationManager::start_beep() {
  // Detached: the thread owns nothing of ours and never holds the process at
  // exit. A thread that cannot be started means no beep, nothing more.
  try {
    std::thread(&NotificationManager::_beep).detach();
  } catch (...) {
  }
}

void NotificationManager::show_message(const QString& title, const QString& body) {
  if (_tray) _tray->showMessage(title, body, QSystemTrayIcon::Information, 5000);
}

}  // namespace quorvane
