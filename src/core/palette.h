#pragma once
// The fixed dark palette, the accent chosen in the settings, the exchange
// colours and the accent catalogue. Widget-free so that views and tests share it.

#include <QString>
#include <map>
#include <utility>
#include <vector>

namespace quorvane {

inline const QString C_BG = QStringLiteral("#121212");
inline const QString C_PANEL = QStringLiteral("#1e1e1e");
inline const QString C_PANEL2 = QStringLiteral("#252525");
inline const QString C_BORDER = QStringLiteral("#2c2c2c");
inline const QString C_TEXT = QStringLiteral("#e8e8e8");
inline const QString C_DIM = QStringLiteral("#64748b");
inline const QString C_GREEN = QStringLiteral("#00e676");
inline const QString C_RED = QStringLiteral("#ff1744");
inline const QString C_YELLOW = QStringLiteral("#ffd740");
inline const QString C_ORANGE = QStringLiteral("#ff9100");
inline const QString C_GOLD = QStringLiteral("#ffd600");
inline const QString C_GRAY = QStringLiteral("#2a2a2a");

// Buttons filled with the accent light up to this on hover.
inline const QString C_HOVER = QStringLiteral("#79c0ff");

inline const QString FONT_UI = QStringLiteral("Segoe UI");
inline const QString FONT_NUM = QStringLiteral("Courier New");

inline const QString DEFAULT_ACCENT = QStringLiteral("#00b0ff");

// The accent, fixed at start-up from `accent_color`.
const QString& C_BLUE();

// Exchange key to colour, fixed at start-up.
const std::map<QString, QString>& EX_COLORS();

// Localised accent name to colour text, in catalogue order, built once.
const std::vector<std::pair<QString, QString>>& ACCENT_COLORS();

// Builds the accent catalogue with the current language. Start-up, once.
void build_accent_colors();

// Takes the accent from the settings map and fixes the exchange colours.
// Start-up, once (tests may call it again).
void init_palette();

// "rgba(r, g, b, a)" of the accent with the given alpha (0-255).
QString accent_tint(int alpha);

}  // namespace quorvane
