/*
 * Holds the accent and the colours derived from it in file-level variables, which views read
 * through const references. init_palette takes the accent from the settings map, so that map must
 * be filled before the call, or the default accent stays. accent_tint works from the stored
 * accent.
 */
#include "core/palette.h"

#include <cctype>

#include "core/exchanges.h"
#include "core/locales.h"
#include "core/settings.h"

namespace quorvane {

namespace {
QString g_blue = DEFAULT_ACCENT;
std::map<QString, QString> ex_colours(const QString& accent) {
  std::map<QString, QString> m;
  // An exchange without a colour of its own follows the accent, which is why init_palette rebuilds
  // the whole map.
  for (const Exchange& e : EXCHANGES)
    m[QLatin1String(e.key)] = e.colour ? QString::fromLatin1(e.colour) : accent;
  return m;
}
std::map<QString, QString> g_ex_colors = ex_colours(DEFAULT_ACCENT);
std::vector<std::pair<QString, QString>> g_accents;

// "#rrggbb" (either case); other texts cannot be tinted, so they fall back.
bool is_hex_colour(const QString& c) {
  // The length is tested first, so c[0] is never read from an empty text; "#fff" fails here too.
  if (c.size() != 7 || c[0] != u'#') return false;
  for (int i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(c[i].toLatin1()))) return false;
  return true;
}
}  // namespace

const QString& C_BLUE() { return g_blue; }

const std::map<QString, QString>& EX_COLORS() { return g_ex_colors; }

const std::vector<std::pair<QString, QString>>& ACCENT_COLORS() { return g_accents; }

void build_accent_colors() {
  static const std::pair<const char*, const char*> catalogue[] = {
      {"color_neon_blue", "#00b0ff"},    {"color_emerald_green", "#00c853"},
      {"color_cyber_purple", "#d500f9"}, {"color_solar_orange", "#ff6d00"},
      {"color_hot_pink", "#f50057"},     {"color_ice_cyan", "#00e5ff"},
      {"color_gold", "#ffd600"},         {"color_titanium_silver", "#90a4ae"},
  };
  // Cleared first, so that another call replaces the entries instead of doubling them.
  g_accents.clear();
  for (const auto& [key, colour] : catalogue) g_accents.emplace_back(tr(key), QString::fromLatin1(colour));
}

void init_palette() {
  QString accent = QString::fromStdString(setting_string("accent_color", DEFAULT_ACCENT.toStdString()));
  // Lower case matches what QColor::name() returns, which tbl_set compares cell colours with.
  g_blue = is_hex_colour(accent) ? accent.toLower() : DEFAULT_ACCENT;
  g_ex_colors = ex_colours(g_blue);
}

QString accent_tint(int alpha) {
  bool ok = false;
  // "#00b0ff" parses to 0x00b0ff, so an alpha of 64 gives "rgba(0, 176, 255, 64)".
  unsigned rgb = g_blue.mid(1).toUInt(&ok, 16);
  if (!ok) rgb = 0x00b0ff;
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg((rgb >> 16) & 0xff)
      .arg((rgb >> 8) & 0xff)
      .arg(rgb & 0xff)
      .arg(alpha);
}

}  // namespace quorvane
