/*
 * Turns JSON rows of the Hyperliquid tables into ready cell texts and colours, with no widget
 * involved. Each row builder starts from a vector of empty entries and fills in what it can read
 * through text_of, opt_num, nullable_rate or jget. An entry left empty means the caller keeps the
 * cell's old content, while "---" is a real text that overwrites it. Colours are picked from the
 * unrounded number, so a value can round to a threshold on screen and still have the colour of the
 * band below. The functions keep no state between calls.
 */
#include "views/hyperliquid/hl_format.h"

#include <cmath>
#include <cstdint>

#include "core/locales.h"
#include "core/number_format.h"
#include "core/palette.h"

namespace quorvane {

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in seconds since the epoch:
// the span a calendar conversion accepts.
constexpr std::int64_t MIN_SECONDS = -62135596800LL;
constexpr std::int64_t MAX_SECONDS = 253402300799LL;

// Pads with a leading zero, so 5 gives "05"; hms_of_seconds passes only values from 0 to 59.
QString two(std::int64_t v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

// The remainder takes the sign of the dividend in C++, so a time before the epoch needs a day
// added: -1 gives -1, then 86399, which reads "23:59:59". The range check comes first and keeps to
// the calendar years 1 to 9999.
std::optional<QString> hms_of_seconds(std::int64_t secs) {
  if (secs < MIN_SECONDS || secs > MAX_SECONDS) return std::nullopt;
  std::int64_t sod = secs % 86400;
  if (sod < 0) sod += 86400;
  return two(sod / 3600) + QLatin1Char(':') + two(sod / 60 % 60) + QLatin1Char(':') + two(sod % 60);
}

// An empty string is still a value and blanks the cell; only a missing key or another type gives
// nothing and so leaves the cell as it was.
std::optional<QString> text_of(const Json& row, std::string_view key) {
  const Json& v = jget(row, key);
  if (!v.is_string()) return std::nullopt;
  return QString::fromStdString(v.get<std::string>());
}

CellText cell(QString text, const QString& color, Qt::Alignment align = Qt::AlignRight) {
  return CellText{std::move(text), color, align};
}

CellText dash_cell() { return cell(QStringLiteral("---"), C_DIM, Qt::AlignHCenter); }

// A rate that may be null: null or absent shows "---"; a value of another
// type cannot be read.
std::optional<CellText> nullable_rate(const Json& row, std::string_view key) {
  const Json& v = jget(row, key);
  if (v.is_null()) return dash_cell();
  if (!v.is_number()) return std::nullopt;
  const double x = v.get<double>();
  return cell(signed_pct(x), sign_color(x));
}

}  // namespace

QString signed_pct(double v) {
  // Zero, negative zero included, takes the plus sign; the formatter writes
  // the minus of a negative value that rounds to zero.
  const QString digits = fmt_fixed(v == 0 ? 0.0 : v, 4, false);
  return (v < 0 ? digits : QLatin1Char('+') + digits) + QLatin1Char('%');
}

const QString& sign_color(double v) { return v > 0 ? C_GREEN : v < 0 ? C_RED : C_DIM; }
const QString& arb_sign_color(double v) { return v > 0 ? C_GREEN : C_RED; }
// Both bounds are strict, so exactly 0.05 stays dim, whereas premium_color includes its 0.05.
const QString& fr_diff_color(double d) { return d > 0.05 ? C_GREEN : d < -0.05 ? C_RED : C_DIM; }
const QString& premium_color(double p) { return std::fabs(p) >= 0.05 ? C_ORANGE : C_DIM; }
const QString& apr_color(double apr) { return apr >= 20 ? C_GREEN : apr >= 10 ? C_YELLOW : C_DIM; }
bool divergence_glows(double v) { return std::fabs(v) >= 0.1; }

QString hundred_millions(double usd, int decimals) { return fmt_fixed(usd / 100'000'000.0, decimals, false); }

// The unit is chosen before rounding: 1,000,000 gives "$1.00M", while 999,999 is still in
// thousands and gives "$1000K".
QString usd_size_text(double usd) {
  if (usd >= 1'000'000) return QLatin1Char('$') + fmt_fixed(usd / 1'000'000.0, 2, false) + QLatin1Char('M');
  return QLatin1Char('$') + fmt_fixed(usd / 1'000.0, 0, false) + QLatin1Char('K');
}

const QString& usd_size_color(double usd) {
  return usd >= 1'000'000 ? C_YELLOW : usd >= 500'000 ? C_ORANGE : C_TEXT;
}

std::optional<QString> utc_hms(const Json& ms) {
  if (ms.is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative in the signed read below and pass for
    // a moment before the epoch.
    if (ms.is_number_unsigned() && ms.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    const std::int64_t v = ms.get<std::int64_t>();
    // Floor division, so a moment before the epoch falls in the second it belongs to.
    std::int64_t secs = v / 1000;
    // Division truncates toward zero, so -1 ms gives 0 with remainder -1 and is moved down to
    // second -1. An exact -1000 ms has no remainder and stays at -1.
    if (v % 1000 < 0) --secs;
    return hms_of_seconds(secs);
  }
  if (!ms.is_number_float()) return std::nullopt;
  const double secs = std::floor(ms.get<double>() / 1000.0);
  // The check must precede the cast, because converting a NaN, an infinity or a double beyond the
  // integer's range is undefined behaviour.
  if (!std::isfinite(secs) || secs < double(MIN_SECONDS) || secs > double(MAX_SECONDS)) return std::nullopt;
  return hms_of_seconds(static_cast<std::int64_t>(secs));
}

std::optional<QString> hl_status_time(const Json& ts) {
  // Zero counts as no time here, although utc_hms itself would turn it into "00:00:00".
  if (!ts.is_number() || ts.get<double>() == 0) return std::nullopt;
  auto hms = utc_hms(ts);
  if (!hms) return std::nullopt;
  return *hms + QStringLiteral(" UTC");
}

std::optional<double> opt_num(const Json& row, std::string_view key) {
  const Json& v = jget(row, key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// The text is a function-local static, so the returned reference stays valid after the call.
const QString& buy_text() {
  static const QString t = QStringLiteral("BUY  ") + QChar(0x2191);
  return t;
}

const QString& sell_text() {
  static const QString t = QStringLiteral("SELL ") + QChar(0x2193);
  return t;
}

// Clears `glows` before anything is read, so the caller gets a definite answer even for a row
// without a divergence.
RowCells fr_row_cells(const Json& row, bool* glows) {
  RowCells cells(FR_COLUMNS);
  *glows = false;
  if (auto coin = text_of(row, "coin")) cells[0] = cell(*coin, C_YELLOW, Qt::AlignHCenter);
  if (auto v = opt_num(row, "hl_fr_1h_pct")) cells[1] = cell(signed_pct(*v), sign_color(*v));
  // Kept in a variable because the difference in column 5 needs it again.
  const auto hl8 = opt_num(row, "hl_fr_8h_pct");
  if (hl8) cells[2] = cell(signed_pct(*hl8), sign_color(*hl8));
  cells[3] = nullable_rate(row, "bnc_8h_pct");
  cells[4] = nullable_rate(row, "bbt_8h_pct");
  // The difference is against Binance only.
  const Json& bnc = jget(row, "bnc_8h_pct");
  // A null Binance rate shows dashes even when the 8h rate is missing too. With both numbers, 0.08
  // against 0.01 gives 0.07, shown as "+0.0700%" in green. If either is otherwise unreadable, the
  // entry stays empty.
  if (bnc.is_null()) {
    cells[5] = dash_cell();
  } else if (bnc.is_number() && hl8) {
    const double d = *hl8 - bnc.get<double>();
    cells[5] = cell(signed_pct(d), fr_diff_color(d));
  }
  if (auto p = opt_num(row, "premium_pct")) cells[6] = cell(signed_pct(*p), premium_color(*p));
  if (auto oi = opt_num(row, "oi_usd")) cells[7] = cell(hundred_millions(*oi, 2), C_TEXT);
  // Only a numeric divergence can set `glows`: -0.12 shows "-0.1200%" in red and glows, 0.05 shows
  // green without glowing, and null shows dashes.
  const Json& div = jget(row, "price_div_pct");
  if (div.is_null()) {
    cells[8] = dash_cell();
  } else if (div.is_number()) {
    const double v = div.get<double>();
    cells[8] = cell(signed_pct(v), sign_color(v));
    *glows = divergence_glows(v);
  }
  return cells;
}

RowCells arb_row_cells(const Json& row) {
  RowCells cells(ARB_COLUMNS);
  if (auto coin = text_of(row, "coin")) cells[0] = cell(*coin, C_YELLOW, Qt::AlignHCenter);
  if (auto ex = text_of(row, "exchange")) cells[1] = cell(*ex, C_TEXT, Qt::AlignHCenter);
  int col = 2;
  // The order of the keys is the order of columns 2 to 4. The column advances even when a value
  // cannot be read, so the later ones stay under their own headers.
  for (const char* key : {"hl_8h_pct", "cex_8h_pct", "diff_pct"}) {
    if (auto v = opt_num(row, key)) cells[col] = cell(signed_pct(*v), arb_sign_color(*v));
    ++col;
  }
  if (auto dir = text_of(row, "direction")) cells[5] = cell(*dir, C_TEXT, Qt::AlignHCenter);
  if (auto apr = opt_num(row, "apr_pct"))
    cells[6] = cell(quorvane::tr("col_apr_val", {{"apr", *apr}}), apr_color(*apr));
  return cells;
}

RowCells trade_row_cells(const Json& row) {
  RowCells cells(TRADE_COLUMNS);
  // Unlike the other cells of this row that are read from a value, an unreadable time is
  // overwritten with dashes, so a new trade never keeps the time of the one shown there before.
  cells[0] = cell(utc_hms(jget(row, "time")).value_or(QStringLiteral("---")), C_DIM, Qt::AlignHCenter);
  if (auto coin = text_of(row, "coin")) cells[1] = cell(*coin, C_YELLOW, Qt::AlignHCenter);
  // Only the exact string "B" takes the buy branch; everything else takes the sell branch, so this
  // cell is written on every refill.
  const bool buy = jget(row, "side") == "B";
  cells[2] = cell(buy ? buy_text() : sell_text(), buy ? C_GREEN : C_RED, Qt::AlignHCenter);
  if (auto px = opt_num(row, "px")) cells[3] = cell(fmt_usd(*px), C_TEXT);
  if (auto sz = opt_num(row, "sz")) cells[4] = cell(fmt_fixed(*sz, 4, false), C_TEXT);
  if (auto usd = opt_num(row, "usd")) cells[5] = cell(usd_size_text(*usd), usd_size_color(*usd));
  return cells;
}

RowCells oi_row_cells(const Json& row, int index) {
  RowCells cells(OI_COLUMNS);
  // The index counts from 0 and the shown rank from 1.
  cells[0] = cell(QString::number(index + 1), C_DIM, Qt::AlignHCenter);
  if (auto coin = text_of(row, "coin")) cells[1] = cell(*coin, C_YELLOW, Qt::AlignHCenter);
  if (auto oi = opt_num(row, "oi_usd")) cells[2] = cell(hundred_millions(*oi, 3), C_TEXT);
  if (auto tok = opt_num(row, "oi_tok")) cells[3] = cell(fmt_fixed(*tok, 1, true), C_DIM);
  if (auto px = opt_num(row, "mark_px")) cells[4] = cell(fmt_usd(*px), C_TEXT);
  const Json& vol = jget(row, "day_vol");
  // A null or absent volume is shown as "0.00" rather than dashes; a value of another type leaves
  // the entry empty.
  if (vol.is_null() || vol.is_number())
    cells[5] = cell(hundred_millions(opt_num(row, "day_vol").value_or(0), 2), C_DIM);
  return cells;
}

}  // namespace quorvane
