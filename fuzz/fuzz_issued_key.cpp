// The key-issuing answer, from the HTTP outcome to the message shown.
#include "fuzz_common.h"
#include "settings_ui/bot_key.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::use_temp_home();
  net::HttpResult res;
  res.failure = net::HttpFailure::None;
  res.status = size > 0 && data[0] == '!' ? 400 : 200;
  res.body = std::string(fuzz::as_text(data, size));
  (void)key_issue_message(key_issue_result(res));
  return 0;
}
