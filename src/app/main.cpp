#include <QApplication>
#include <QMainWindow>

#include "core/locales.h"
#include "core/palette.h"
#include "core/paths.h"
#include "core/settings.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  init_paths();
  SETTINGS() = _load_settings();
  LOCALES() = _load_locales();
  LANG() = setting_string("ui_lang", "ja");
  build_accent_colors();
  init_palette();

  QApplication app(argc, argv);
  app.setApplicationName("Quorvane");
  QMainWindow window;
  window.setWindowTitle("Quorvane");
  window.setMinimumSize(1400, 900);
  window.show();
  return app.exec();
}
