#pragma once
// The three centralised exchanges the dashboard follows, in display order:
// every list of exchanges in the program is derived from this one table.

#include <QString>
#include <Qt>
#include <array>

namespace quorvane {

struct Exchange {
  const char* key;    // as in the server's documents
  const char* name;   // shown in legends
  const char* label;  // short label, three letters
  // Panel and price-line colour: the accent for the first exchange, else this.
  const char* colour;
  const char* hm_colour;   // default heatmap / spread line colour
  const char* cb_colour;   // colour-blind preset
  const char* bid_colour;  // default side colours of the depth heatmap
  const char* ask_colour;
  Qt::PenStyle spread_style;  // pen of the thinnest best-price glow
};

inline constexpr std::array<Exchange, 3> EXCHANGES = {{
    {"binance", "Binance", "BNC", nullptr, "#00b0ff", "#0077bb", "#00c853", "#ff1744", Qt::SolidLine},
    {"bybit", "Bybit", "BBT", "#ff9100", "#ff6d00", "#ee7733", "#00e5ff", "#f50057", Qt::DashLine},
    {"kraken", "Kraken", "KRK", "#00e676", "#d500f9", "#cc3311", "#ffd600", "#d500f9", Qt::DotLine},
}};

// The entry of `key`, or nullptr for a key that is not one of the three.
inline const Exchange* find_exchange(const QString& key) {
  for (const Exchange& e : EXCHANGES)
    if (key == QLatin1String(e.key)) return &e;
  return nullptr;
}

}  // namespace quorvane
