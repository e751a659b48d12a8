// The hourly statistics answer, from the HTTP outcome to the summary text.
#include "fuzz_common.h"
#include "stats/hourly_stats.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::use_temp_home();
  net::HttpResult res;
  res.failure = net::HttpFailure::None;
  res.status = size > 0 && data[0] == '!' ? 500 : 200;
  res.body = std::string(fuzz::as_text(data, size));
  const Json outcome = hourly_stats_outcome(res);
  if (is_error_document(outcome)) return 0;
  const HourlyStats stats = read_hourly_stats(outcome, 0.1);
  (void)summary_text(stats);
  return 0;
}
