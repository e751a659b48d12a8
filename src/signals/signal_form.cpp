#include "signals/signal_form.h"

#include "core/number_format.h"

namespace quorvane {

namespace {
int index_of(const std::vector<std::string>& keys, const std::string& key) {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return static_cast<int>(i);
  return 0;
}

std::string key_at(const std::vector<std::string>& keys, int i) {
  if (keys.empty()) return {};
  return (i >= 0 && static_cast<size_t>(i) < keys.size()) ? keys[static_cast<size_t>(i)] : keys.front();
}
}  // namespace

QString signal_item_text(const CustomSignal& sig, const SignalStates& states) {
  QString mark;
  if (!signal_enabled(sig)) {
    mark = QStringLiteral("\u26AB");
  } else {
    auto it = states.find(signal_id(sig));
    mark = (it != states.end() && it->second) ? QStringLiteral("\U0001F7E2") : QStringLiteral("\u26AA");
  }
  return QStringLiteral("  ") + mark + QStringLiteral("  ") + QString::fromStdString(signal_name(sig));
}

SignalCondition make_condition(int ind, int op, const QString& value_text) {
  QString value = value_text.trimmed();
  if (value.isEmpty()) value = QStringLiteral("0");
  SignalCondition c = Json::object();
  c["indicator"] = key_at(IND_KEYS(), ind);
  c["operator"] = key_at(OP_KEYS(), op);
  c["value"] = value.toStdString();
  return c;
}

int indicator_index(const std::string& key) { return index_of(IND_KEYS(), key); }
int operator_index(const std::string& key) { return index_of(OP_KEYS(), key); }

long long cooldown_from_text(const QString& text) {
  long long v = 0;
  return parse_whole(text.toStdString(), &v) ? v : 60;
}

std::optional<CustomSignal> build_signal_record(const SignalForm& form, const std::optional<std::string>& id,
                                                SignalFormError* error) {
  const QString name = form.name.trimmed();
  if (name.isEmpty()) {
    if (error) *error = {"dlg_signal_name_required", {}};
    return std::nullopt;
  }
  for (const auto& c : form.conditions) {
    const std::string v = value_text(jget(c, "value"));
    double ignored = 0.0;
    if (!parse_decimal(v, &ignored)) {
      if (error) *error = {"dlg_signal_val_error", QString::fromStdString(v)};
      return std::nullopt;
    }
  }
  if (form.conditions.empty()) {
    if (error) *error = {"dlg_signal_cond_required", {}};
    return std::nullopt;
  }
  CustomSignal sig = Json::object();
  sig["id"] = id ? *id : new_signal_id();
  sig["name"] = name.toStdString();
  sig["enabled"] = true;
  sig["logic"] = form.logic_and ? "AND" : "OR";
  Json conds = Json::array();
  for (const auto& c : form.conditions) conds.push_back(c);
  sig["conditions"] = std::move(conds);
  sig["webhook_url"] = form.webhook_url.trimmed().toStdString();
  sig["cooldown_sec"] = cooldown_from_text(form.cooldown_text);
  sig["last_fired"] = 0;
  return sig;
}

}  // namespace quorvane
