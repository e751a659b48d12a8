// The CVD document as the CVD chart reads it.
#include "fuzz_common.h"
#include "views/hyperliquid/cvd_scaling.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::use_temp_home();
  Json doc;
  if (!decode_json(fuzz::as_text(data, size), &doc)) return 0;
  (void)cvd_update(jobj(doc, "cvd_data"), 1.7e9, 1.0);
  (void)cvd_update(jobj(doc, "cvd_data"), 1.7e9, 0.0);
  return 0;
}
