#include "signals/signal_file.h"

#include <QUuid>
#include <utility>

#include "core/text.h"

namespace quorvane {

std::string signal_id(const CustomSignal& sig) { return jstr(sig, "id"); }
std::string signal_name(const CustomSignal& sig) { return jstr(sig, "name"); }

bool signal_enabled(const CustomSignal& sig) {
  if (!sig.is_object()) return false;
  auto it = sig.find("enabled");
  if (it == sig.end()) return true;
  const Json& v = *it;
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  return true;
}

const Json& signal_conditions(const CustomSignal& sig) { return jarr(sig, "conditions"); }

double signal_cooldown(const CustomSignal& sig) { return jnum(sig, "cooldown_sec", 60.0); }

std::string signal_webhook(const CustomSignal& sig) { return std::string(trim(jstr(sig, "webhook_url"))); }

std::string value_text(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return compact_json(v);
}

std::string signals_text(const std::vector<CustomSignal>& signals) {
  Json arr = Json::array();
  for (const auto& s : signals) arr.push_back(s);
  return arr.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::vector<CustomSignal> signals_from_text(std::string_view bytes) {
  std::vector<CustomSignal> out;
  Json doc;
  if (!decode_json(bytes, &doc) || !doc.is_array()) return out;
  for (auto& element : doc) {
    // A record without an id of its own gets one, so that its state and an edit
    // of it stay apart from the others; the file keeps it from the next save.
    if (element.is_object() && !jget(element, "id").is_string()) {
      Json with_id = Json::object();
      with_id["id"] = new_signal_id();
      for (auto it = element.begin(); it != element.end(); ++it)
        if (it.key() != "id") with_id[it.key()] = std::move(it.value());
      element = std::move(with_id);
    }
    out.push_back(std::move(element));
  }
  return out;
}

std::string new_signal_id() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

}  // namespace quorvane
