#include <QApplication>

#include "app/ui/login.h"

int main(int argc, char** argv) {
  quorvane::init_process_state();

  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Quorvane"));
  // The current main window ends the program when it closes; a window hidden
  // for a re-login must not.
  app.setQuitOnLastWindowClosed(false);

  quorvane::LoginResult result = quorvane::_show_login(&app);
  if (result != quorvane::LoginResult::LoggedIn) return quorvane::exit_code(result);
  return app.exec();
}
