/*
 * Carries an hourly statistics query from threshold to display text. The request is built and
 * sent, and its outcome becomes either the server's object or a one-key error document, so a
 * caller receives the same type for both and tells them apart with is_error_document.
 * read_hourly_stats then turns a good object into records, from which the reliable count, the
 * period and the summary are derived.
 */
#include "stats/hourly_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/locales.h"

namespace quorvane {

std::string threshold_text(double v) {
  if (!std::isfinite(v)) return "0.0";
  // Fixed notation writes out every place: the largest double has 309 digits before the point and
  // tiny ones need over 320 after it, which 400 characters still hold.
  char buf[400];
  // Fixed notation without a precision is the shortest text that round-trips.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc{}) return "0.0";
  std::string out(buf, res.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

Json error_document(const std::string& text) {
  Json doc = Json::object();
  doc["_err"] = text;
  return doc;
}

bool is_error_document(const Json& doc, std::string* text) {
  // The size test matters: an object that has `_err` beside other keys counts as data.
  if (!doc.is_object() || doc.size() != 1 || !doc.contains("_err")) return false;
  if (text) *text = jstr(doc, "_err", doc["_err"].dump());
  return true;
}

net::HttpRequest hourly_stats_request(const std::string& base, const net::HeaderList& headers,
                                      double threshold) {
  net::HttpRequest req;
  req.method = "GET";
  req.url = base + HOURLY_STATS_PATH;
  req.headers = headers;
  req.query = {{"threshold", threshold_text(threshold)}};
  req.connect_timeout_ms = HOURLY_STATS_TIMEOUT_MS;
  req.answer_timeout_ms = HOURLY_STATS_TIMEOUT_MS;
  return req;
}

Json hourly_stats_outcome(const net::HttpResult& res) {
  auto cut = [](const std::string& text) { return error_document(first_chars(text, STATS_ERROR_CHARS)); };
  if (!res.answered()) return cut(res.error_text.empty() ? std::string("request failed") : res.error_text);
  // The status is tested before the body is decoded, so a 502 with an HTML page reads "HTTP 502"
  // and not a parse error.
  if (res.status >= 400) return error_document("HTTP " + std::to_string(res.status));
  Json doc;
  std::string error;
  if (!decode_json(res.body, &doc, &error)) return cut(error);
  if (!doc.is_object()) return cut("the answer is not a JSON object");
  return doc;
}

Json fetch_hourly_stats(const std::string& base, const net::HeaderList& headers, double threshold) {
  return hourly_stats_outcome(net::http_request(hourly_stats_request(base, headers, threshold)));
}

HourlyStats read_hourly_stats(const Json& payload, double fallback_threshold) {
  HourlyStats out;
  out.threshold = jnum(payload, "threshold_pct", fallback_threshold);
  for (const Json& rec : jarr(payload, "data")) {
    if (!rec.is_object()) continue;
    // The fallback -1 lies outside 0..23, so the range test below also drops records without a
    // usable hour.
    const std::int64_t hour = jint(rec, "hour", -1);
    if (hour < 0 || hour > 23) continue;
    HourRecord r;
    r.hour = static_cast<int>(hour);
    r.prob_pct = jnum(rec, "probability", 0.0) * 100.0;
    r.reliable = jbool(rec, "reliable", false);
    r.total = jnum(rec, "total", 0.0);
    // Hours are not merged: two records for the same hour both stay.
    out.records.push_back(r);
  }
  return out;
}

int reliable_count(const std::vector<HourRecord>& records) {
  return static_cast<int>(
      std::count_if(records.begin(), records.end(), [](const HourRecord& r) { return r.reliable; }));
}

double estimated_days(const std::vector<HourRecord>& records) {
  double largest = 0;
  for (const HourRecord& r : records) largest = std::max(largest, r.total);
  // A largest total of 90 gives 1.5 days; 30 gives 0.5, which period_text turns into 12 hours.
  // Starting from 0 makes an empty list yield 0.
  return largest > 0 ? largest / 60.0 : 0.0;
}

// Pads to two digits, so 7 becomes "07:00".
QString hour_label(int hour) { return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0')); }

QString period_text(double days) {
  if (days >= 1.0) return tr("stats_period_days", {{"d", days}});
  return tr("stats_period_hours", {{"h", days * 24.0}});
}

QString summary_text(const HourlyStats& stats) {
  return tr("stats_summary", {{"threshold", stats.threshold},
                              {"period", period_text(estimated_days(stats.records))},
                              {"n_rel", reliable_count(stats.records)},
                              {"total", static_cast<int>(stats.records.size())}});
}

}  // namespace quorvane
