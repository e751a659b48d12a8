// The whole tick without widgets: decode, enrichment, executable spreads and
// pair signals, the ladder text of every book, the heatmap model, the cards'
// net lines, the live export text and the diagnostic block.
#include "analytics/live_export.h"
#include "analytics/tick.h"
#include "fuzz_common.h"
#include "net/data_fetcher.h"
#include "views/market/heatmap_model.h"
#include "views/market/market_format.h"
#include "views/spread/spread_rules.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::use_temp_home();
  Json doc;
  if (!decode_json(fuzz::as_text(data, size), &doc)) return 0;
  (void)net::debug_block(doc, 30, "2026-12-15 21:00:00");
  const Tick tick(std::move(doc));
  for (const auto& [ex, book] : tick.orderbooks().items()) (void)ladder_text(book);
  static HeatmapModel heatmap;  // keeps a history across inputs, as in the program
  heatmap.update_data(tick.orderbooks(), 1.0);
  for (const auto& [pair, fill] : tick.exec_spreads()) (void)net_line_view(&fill, fill.size);
  (void)live_data_text(
      build_live_document(tick.exchanges(), tick.orderbooks(), tick.spreads(), tick.signals(), 1));
  return 0;
}
