// signals.json as loaded at start-up, then evaluated against the demo
// dashboard document. Webhook addresses are blanked first, so a firing
// signal never posts anywhere.
#include <fstream>
#include <iterator>

#include "analytics/tick.h"
#include "fuzz_common.h"
#include "signals/signal_engine.h"

using namespace quorvane;

namespace {
const Json& demo_tick_snapshot() {
  static const Json snapshot = [] {
    std::ifstream in(QUORVANE_FUZZ_CORPUS "/tick/demo_dashboard.json", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json doc;
    if (!decode_json(bytes, &doc)) doc = Json::object();
    return Tick(std::move(doc)).snapshot();
  }();
  return snapshot;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::use_temp_home();
  static const bool catalogues = (build_signal_catalogues(), true);
  (void)catalogues;
  Json doc;
  std::string_view bytes = fuzz::as_text(data, size);
  std::string stripped;
  if (decode_json(bytes, &doc)) {
    if (doc.is_array())
      for (Json& sig : doc)
        if (sig.is_object() && sig.contains("webhook_url")) sig["webhook_url"] = "";
    stripped = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
    bytes = stripped;
  }
  fuzz::write_bytes(SIGNALS_FILE(), bytes);
  SignalEngine engine;
  (void)engine.evaluate(demo_tick_snapshot());
  (void)engine.evaluate(Json::object());
  return 0;
}
