#pragma once
// What a condition can test and how it compares: the indicator and operator
// catalogues, and the tick's indicator values they are read against.

#include <QString>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// Indicator key to its value on one tick.
using MetricMap = std::map<std::string, double>;

// The value of `key`, or `def` when the tick has none.
double metric_or(const MetricMap& m, const std::string& key, double def);

using CatalogueEntry = std::pair<std::string, QString>;  // key, display label

// The catalogues, labelled in the language current when they were built.
// Built on first use unless build_signal_catalogues() ran before.
const std::vector<CatalogueEntry>& INDICATORS();
const std::vector<CatalogueEntry>& OPERATORS();
const std::vector<std::string>& IND_KEYS();
const std::vector<std::string>& OP_KEYS();

// Labels both catalogues with the current language. Start-up, once, after the
// language has been read; a later change of language does not relabel them.
void build_signal_catalogues();

// The indicator's label, or the key itself when the catalogue lacks it.
QString indicator_label(const std::string& key);

}  // namespace quorvane
