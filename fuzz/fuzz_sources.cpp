// The server's feeds status as the status row and the empty price chart read it.
#include "fuzz_common.h"
#include "net/feed_status.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::use_temp_home();
  static const bool locales = [] {
    // The shipped texts, so that the placeholders are really filled in.
    LOCALES() = _load_locales(std::filesystem::path(QUORVANE_FUZZ_CORPUS) / ".." / ".." / "resources" /
                              "locales.json");
    LANG() = "en";
    return true;
  }();
  (void)locales;
  Json doc;
  if (!decode_json(fuzz::as_text(data, size), &doc)) return 0;
  const net::FeedStatus st = net::read_feed_status(doc);
  (void)net::source_badge_text(st.source);
  for (const net::VenueFeed& v : st.venues) (void)net::venue_dot_text(v);
  (void)net::waiting_text(st);
  return 0;
}
