#include "app/ui/login.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <cstdlib>

#include "app/ui/login_dialog.h"
#include "app/ui/main_window.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/paths.h"
#include "core/settings.h"
#include "net/connection.h"
#include "net/discovery.h"
#include "plot/ui/plot_widget.h"
#include "signals/signal_catalogue.h"

namespace quorvane {

namespace {
QPointer<MainWindow> g_main_window;
}  // namespace

int exit_code(LoginResult result) {
  switch (result) {
    case LoginResult::LoggedIn:
    case LoginResult::Closed:
      return 0;
    case LoginResult::DiscoveryFailed:
      return 1;
  }
  return 1;
}

void init_process_state() {
  init_paths();
  secure_data_dir();
  remove_stale_temp_files();
  SETTINGS() = _load_settings();
  LOCALES() = _load_locales();
  LANG() = setting_string("ui_lang", "ja");
  build_accent_colors();
  init_palette();
  // Labelled once, in the start-up language.
  build_signal_catalogues();
  // Every plot of the process starts from these.
  set_plot_defaults(QColor(C_PANEL), QColor(C_TEXT));
}

MainWindow* _main_window() { return g_main_window.data(); }

LoginResult _show_login(QApplication* app) {
  const std::string host = net::_fetch_server_ip();
  if (host.empty()) {
    QMessageBox::critical(nullptr, tr("fetch_ip_error_title"), tr("fetch_ip_error_msg"));
    return LoginResult::DiscoveryFailed;
  }
  net::API_BASE() = net::make_api_base(host);

  LoginDialog dialog;
  if (unattended()) QTimer::singleShot(0, &dialog, &LoginDialog::_connect);
  if (dialog.exec() != QDialog::Accepted) return LoginResult::Closed;

  net::set_token(dialog.get_token().toStdString());

  auto* window = new MainWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->set_parent_app(app);
  // A rejected token brings the whole sequence back from inside the event loop.
  QObject::connect(window, &MainWindow::relogin_requested, window, [app] {
    const LoginResult again = _show_login(app);
    if (again != LoginResult::LoggedIn) QCoreApplication::exit(exit_code(again));
  });
  g_main_window = window;
  window->start();
  window->show();
  return LoginResult::LoggedIn;
}

}  // namespace quorvane
