#include "plot/ui/tickers.h"

#include <atomic>
#include <cmath>
#include <map>
#include <optional>

#include "plot/ui/qcp.h"

namespace quorvane {

namespace {

std::atomic<bool> g_remembered{true};

// A ticker that hands back its last ticks while nothing they depend on has
// changed: the plot lays itself out at every frame, and most frames scroll
// the data under axes that stay put.
template <class Base>
class RememberingTicker : public Base {
 public:
  void generate(const QCPRange& range, const QLocale& locale, QChar format_char, int precision,
                QVector<double>& ticks, QVector<double>* sub_ticks, QVector<QString>* tick_labels) override {
    const Key key{range.lower,
                  range.upper,
                  locale,
                  format_char,
                  precision,
                  this->tickCount(),
                  this->tickOrigin(),
                  this->tickStepStrategy(),
                  sub_ticks != nullptr,
                  tick_labels != nullptr};
    if (_key != key) {
      Base::generate(range, locale, format_char, precision, _ticks, sub_ticks ? &_sub_ticks : nullptr,
                     tick_labels ? &_labels : nullptr);
      _key = key;
    }
    ticks = _ticks;
    if (sub_ticks) *sub_ticks = _sub_ticks;
    if (tick_labels) *tick_labels = _labels;
  }

 protected:
  // A scrolling axis gets new ticks at every frame, mostly at the values it
  // had: their labels are kept while the step and the number format hold.
  double getTickStep(const QCPRange& range) override {
    _step = Base::getTickStep(range);
    return _step;
  }
  QString getTickLabel(double tick, const QLocale& locale, QChar format_char, int precision) override {
    if (!std::isfinite(tick) || tick == 0)  // keys that compare oddly (-0, NaN)
      return Base::getTickLabel(tick, locale, format_char, precision);
    const LabelKey key{locale, format_char, precision, _step};
    if (_label_key != key || _kept_labels.size() > 256) {
      _kept_labels.clear();
      _label_key = key;
    }
    auto it = _kept_labels.find(tick);
    if (it == _kept_labels.end())
      it = _kept_labels.emplace(tick, Base::getTickLabel(tick, locale, format_char, precision)).first;
    return it->second;
  }

 private:
  struct LabelKey {
    QLocale locale;
    QChar format_char;
    int precision;
    double step;
    bool operator==(const LabelKey&) const = default;
  };
  double _step = 0;
  std::optional<LabelKey> _label_key;
  std::map<double, QString> _kept_labels;

  struct Key {
    double lower, upper;
    QLocale locale;
    QChar format_char;
    int precision, count;
    double origin;
    QCPAxisTicker::TickStepStrategy strategy;
    bool sub_ticks, labels;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> _key;  // what the kept ticks were made for
  QVector<double> _ticks, _sub_ticks;
  QVector<QString> _labels;
};

// Tick labels as plain numbers with as many decimals as the tick step needs.
class FullNumberTicker : public QCPAxisTicker {
 protected:
  double getTickStep(const QCPRange& range) override {
    _step = QCPAxisTicker::getTickStep(range);
    return _step;
  }
  QString getTickLabel(double tick, const QLocale&, QChar, int) override {
    // As many decimals as the step itself needs (0.25 -> 2).
    int decimals = 0;
    if (_step > 0)
      while (decimals < 10 &&
             std::fabs(_step * std::pow(10.0, decimals) - std::round(_step * std::pow(10.0, decimals))) >
                 1e-6 * _step * std::pow(10.0, decimals))
        ++decimals;
    if (std::fabs(tick) < _step * 1e-9) tick = 0;  // no "-0"
    return QString::number(tick, 'f', decimals);
  }

 private:
  double _step = 1;
};

}  // namespace

void set_remembered_ticks(bool on) { g_remembered = on; }

QSharedPointer<QCPAxisTicker> make_ticker() {
  if (!g_remembered) return QSharedPointer<QCPAxisTicker>::create();
  return QSharedPointer<RememberingTicker<QCPAxisTicker>>::create();
}

QSharedPointer<QCPAxisTicker> make_full_number_ticker() {
  if (!g_remembered) return QSharedPointer<FullNumberTicker>::create();
  return QSharedPointer<RememberingTicker<FullNumberTicker>>::create();
}

}  // namespace quorvane
