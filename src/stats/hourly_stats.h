#pragma once
// The hourly spread-probability statistics without a widget: the request and
// its error document, the reading of the answer, the period estimate and the
// summary texts.

#include <QString>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "core/text.h"
#include "net/http_client.h"

namespace quorvane {

inline constexpr const char* HOURLY_STATS_PATH = "/api/stats/hourly_probability";
inline constexpr long HOURLY_STATS_TIMEOUT_MS = 10000;
// Failure reasons shown in the one-line status are cut to this many characters.
inline constexpr int STATS_ERROR_CHARS = 60;

// The shortest decimal text that reads back as `v`, with at least one decimal
// and never an exponent: 0.1 -> "0.1", 1 -> "1.0", 0.25 -> "0.25".
std::string threshold_text(double v);

// {"_err": text}. Made by the request in place of an answer.
Json error_document(const std::string& text);
// An object whose single key is `_err`; `text` receives it.
bool is_error_document(const Json& doc, std::string* text = nullptr);

// The request as sent: GET base + path, the given headers, `threshold`.
net::HttpRequest hourly_stats_request(const std::string& base, const net::HeaderList& headers,
                                      double threshold);

// What the request thread delivers for an outcome: the decoded object for a
// status below 400, else an error document ("HTTP <code>", or the first 60
// characters of the failure's description).
Json hourly_stats_outcome(const net::HttpResult& res);

// Request and outcome together; blocks, so it runs off the GUI thread.
Json fetch_hourly_stats(const std::string& base, const net::HeaderList& headers, double threshold);

struct HourRecord {
  int hour = 0;
  double prob_pct = 0;  // probability x 100
  bool reliable = false;
  double total = 0;
};

struct HourlyStats {
  std::vector<HourRecord> records;  // in document order
  double threshold = 0;             // `threshold_pct`, else the caller's value
};

// Reads an answer. Records that are not objects or lack an integer hour in
// 0..23 are left out.
HourlyStats read_hourly_stats(const Json& payload, double fallback_threshold);

int reliable_count(const std::vector<HourRecord>& records);

// The largest `total` / 60, or 0 when that is not above 0.
double estimated_days(const std::vector<HourRecord>& records);

// "00:00" .. "23:00".
QString hour_label(int hour);

// `stats_period_days` from one day on, else `stats_period_hours` (GUI thread: uses tr).
QString period_text(double days);
// `stats_summary` for an answer with records (GUI thread: uses tr).
QString summary_text(const HourlyStats& stats);

}  // namespace quorvane
