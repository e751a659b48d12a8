#pragma once
// Start-up state and the login sequence: discovery, the login dialog, and the
// main window on success.

#include "app/unattended.h"

class QApplication;

namespace quorvane {

class MainWindow;

// Exit status the process must end with when the sequence did not log in.
enum class LoginResult { LoggedIn, Closed, DiscoveryFailed };

int exit_code(LoginResult result);

// Fixes the data folder, loads settings and locales, takes the language and
// builds the palette and catalogues. Before the QApplication exists.
void init_process_state();

// Runs discovery, the login dialog and, on acceptance, shows a new main window
// which becomes the current one. On failure nothing is shown.
LoginResult _show_login(QApplication* app);

MainWindow* _main_window();

}  // namespace quorvane
