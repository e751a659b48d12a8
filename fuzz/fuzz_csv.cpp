// A recorded CSV file as the local data tab loads it.
#include "fuzz_common.h"
#include "recording/csv_format.h"
#include "recording/data_logger.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::use_temp_home();
  (void)parse_csv(std::string(fuzz::as_text(data, size)));
  const auto path = DATA_DIR() / "history_logs" / "fuzz.csv";
  fuzz::write_bytes(path, fuzz::as_text(data, size));
  (void)DataLogger::load_csv(path.string());
  return 0;
}
