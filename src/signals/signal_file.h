#pragma once
// The signal records and signals.json: readers that apply a stored record's
// defaults, and the file's text in both directions.

#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"

namespace quorvane {

// A signal and a condition are JSON objects, so that whatever a stored record
// holds survives a load and a save unchanged. Fields, in the order written:
// signal: id, name, enabled, logic, conditions, webhook_url, cooldown_sec, last_fired;
// condition: indicator, operator, value.
using CustomSignal = Json;
using SignalCondition = Json;

// Readers that apply the defaults of a stored record.
std::string signal_id(const CustomSignal& sig);
std::string signal_name(const CustomSignal& sig);
bool signal_enabled(const CustomSignal& sig);            // false only for false, null or 0
const Json& signal_conditions(const CustomSignal& sig);  // empty array unless an array
double signal_cooldown(const CustomSignal& sig);         // 60 when missing
std::string signal_webhook(const CustomSignal& sig);     // trimmed

// A stored value as the text it shows: a text as itself, a number in its
// shortest form, nothing for missing or null.
std::string value_text(const Json& v);

// The exact bytes of signals.json for a list.
std::string signals_text(const std::vector<CustomSignal>& signals);

// The list a signals.json holds: nothing unless it decodes to an array. A
// record without an id of its own gets a new one, first among its fields.
std::vector<CustomSignal> signals_from_text(std::string_view bytes);

// A new random version-4 UUID, 36 lower-case characters.
std::string new_signal_id();

}  // namespace quorvane
