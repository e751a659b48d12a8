#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>

#include "app/ui/login.h"
#include "net/background_posts.h"
#include "plot/ui/raster/raster.h"

namespace {

// --help and --version answer before any window system is touched. Every other
// argument is left to Qt (-platform, -style ...), as before.
bool answered_from_command_line(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Quorvane: desktop client for a live bitcoin arbitrage dashboard."));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);
  parser.parse(args);
  if (parser.isSet(version)) {
    std::printf("quorvane %s\n", QUORVANE_VERSION);
    return true;
  }
  if (parser.isSet(help)) {
    // Without an application object Qt cannot know the program's name.
    QString text = parser.helpText();
    text.replace(QStringLiteral("<executable_name>"), QStringLiteral("quorvane"));
    std::printf("%s", qPrintable(text));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (answered_from_command_line(argc, argv)) return 0;

  quorvane::init_process_state();

  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Quorvane"));
  app.setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
  app.setDesktopFileName(QStringLiteral("quorvane"));
  app.setWindowIcon(QIcon(QStringLiteral(":/quorvane/quorvane.svg")));
  // The current main window ends the program when it closes; a window hidden
  // for a re-login must not.
  app.setQuitOnLastWindowClosed(false);
  // Once, before the first frame: a Qt that draws otherwise than the
  // shortcuts expect gets plain drawing, never wrong pixels.
  QString failed;
  if (!quorvane::raster::check({}, &failed))
    qWarning("drawing shortcuts off: %s differs from Qt's own drawing", qPrintable(failed));

  quorvane::LoginResult result = quorvane::_show_login(&app);
  if (result != quorvane::LoginResult::LoggedIn) return quorvane::exit_code(result);
  const int status = app.exec();
  // Webhook posts still under way end here, cancelled, before the libraries
  // they use are torn down; a peer that never answers cannot hold the exit.
  quorvane::net::finish_background_posts(std::chrono::milliseconds(1000));
  return status;
}
