// The history document as the spread and history charts read it.
#include "fuzz_common.h"
#include "views/spread/spread_rules.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::use_temp_home();
  Json doc;
  if (!decode_json(fuzz::as_text(data, size), &doc)) return 0;
  for (const char* list : {"spread_history", "depth_history"})
    for (const QString& pair : PAIRS()) (void)series_points(jarr(doc, list), pair.toStdString(), 1.7e9);
  return 0;
}
