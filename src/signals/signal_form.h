#pragma once
// The editor's rules, widget-free: what its inputs become as a stored signal,
// and which message stops a save or a test.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "signals/signal_engine.h"

namespace quorvane {

// What the editor shows, read off its widgets.
struct SignalForm {
  QString name;
  bool logic_and = true;
  std::vector<SignalCondition> conditions;  // one per row, top to bottom, as get_cond gives them
  QString webhook_url;
  QString cooldown_text;
};

// The first failed check: a localisation key, with the offending value for
// the one message that names it.
struct SignalFormError {
  std::string key;
  QString val;
};

// A list item's text: two blanks, the state mark, two blanks, the name. The
// mark: green for an enabled active signal, white for an enabled inactive
// one (or one not evaluated yet), black for a disabled one.
QString signal_item_text(const CustomSignal& sig, const SignalStates& states);

// A row's condition: the keys at the selected positions (the first entry when
// out of range) and the value text trimmed, "0" when empty.
SignalCondition make_condition(int indicator_index, int operator_index, const QString& value_text);

// The positions a stored condition selects; a key outside the catalogue gives 0.
int indicator_index(const std::string& key);
int operator_index(const std::string& key);

// The cooldown the editor stores for a text: a whole number as it is, any
// other text 60.
long long cooldown_from_text(const QString& text);

// Checks in order (name, values from the top row down, at least one row) and
// builds the record with `id` (a new one when none is given), or returns
// nothing with `error` filled.
std::optional<CustomSignal> build_signal_record(const SignalForm& form, const std::optional<std::string>& id,
                                                SignalFormError* error);

}  // namespace quorvane
