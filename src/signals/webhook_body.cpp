/*
 * Builds the JSON text that a webhook receives, either for a signal that fired or for a test. Both
 * kinds fill a single embed and pass it to embed_body, which wraps it in the `embeds` array; the
 * firing one adds a line per condition and a UTC time. Time and metrics come in as arguments, so
 * no clock is read here.
 */
#include "signals/webhook_body.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "core/locales.h"
#include "core/number_format.h"

namespace quorvane {

namespace {

std::string embed_body(Json embed) {
  Json embeds = Json::array();
  embeds.push_back(std::move(embed));
  Json body = Json::object();
  body["embeds"] = std::move(embeds);
  return compact_json(body);
}

}  // namespace

std::string iso_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const long long us = duration_cast<microseconds>(t.time_since_epoch()).count();
  long long secs = us / 1000000;
  long long frac = us % 1000000;
  // Division truncates towards zero, so a time before 1970 can leave a negative remainder.
  // Borrowing a second keeps the fraction in 0..999999: -1 microsecond becomes second -1 with
  // fraction 999999, printed as 23:59:59.999999.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // gmtime_r fills the local `tm`, so concurrent calls share no buffer.
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%06lld", frac);
    out += f;
  }
  return out + "+00:00";
}

std::string fire_description(const CustomSignal& sig, const MetricMap& metrics) {
  std::string out;
  bool first = true;
  for (const Json& c : signal_conditions(sig)) {
    const std::string indicator = jstr(c, "indicator");
    if (!first) out += "\n";
    first = false;
    out += "\xE2\x80\xA2 ";  // bullet
    out += indicator_label(indicator).toStdString();
    out += "  " + value_text(jget(c, "operator"));
    out += "  " + value_text(jget(c, "value"));
    // The number in brackets is the metric as passed in, with 0.0 as the fallback.
    out += "  (" + fixed_decimals(metric_or(metrics, indicator, 0.0), 4) + ")";
  }
  return out;
}

std::string fire_body(const CustomSignal& sig, const MetricMap& metrics,
                      std::chrono::system_clock::time_point now) {
  Json embed = Json::object();
  embed["title"] = tr("webhook_signal_title", {{"name", signal_name(sig)}}).toStdString();
  embed["description"] = fire_description(sig, metrics);
  embed["color"] = FIRE_COLOR;
  embed["timestamp"] = iso_utc(now);
  return embed_body(std::move(embed));
}

std::string test_body(const CustomSignal& sig) {
  Json embed = Json::object();
  embed["title"] = tr("webhook_test_title", {{"name", signal_name(sig)}}).toStdString();
  embed["description"] = tr("webhook_test_body").toStdString();
  embed["color"] = TEST_COLOR;
  return embed_body(std::move(embed));
}

}  // namespace quorvane
