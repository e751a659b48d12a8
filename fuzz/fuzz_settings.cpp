// settings.json as read at start-up, every kind of lookup, and a merge of the
// same document written by the settings tab.
#include "core/settings.h"
#include "fuzz_common.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::use_temp_home();
  fuzz::write_bytes(SETTINGS_FILE(), fuzz::as_text(data, size));
  SETTINGS() = _load_settings();
  for (const char* key : {"ui_lang", "spread_threshold", "price_round", "heatmap_alpha", "heatmap_colors"}) {
    (void)setting_number(key, 1.0);
    (void)setting_int(key, 1);
    (void)setting_bool(key, false);
    (void)setting_string(key, "");
    (void)setting_object(key);
  }
  Json written;
  if (decode_json(fuzz::as_text(data, size), &written)) merge_settings(written);
  (void)settings_text(SETTINGS());
  return 0;
}
