// The walk that makes information bars, and its state as a value: what the
// whole-history call builds from scratch and throws away, and what the
// stream keeps from one chunk of ticks to the next. The loops load the state
// into registers when a span of ticks starts and store it when it ends, so
// that one walk over all ticks and any number of walks over chunks of them
// run the same steps.
#ifndef VOKUTIL_SRC_INFOBARS_INFO_WALK_H
#define VOKUTIL_SRC_INFOBARS_INFO_WALK_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "infobars/info_bars.h"
#include "voKUtil/InfoBars.h"

namespace KUtil::detail {

// Throws std::invalid_argument "InfoBarOptions.<option>: <what>".
[[noreturn]] void RefuseInfoOption(const char* option, const std::string& what);

inline bool PositiveNumber(double x) { return std::isfinite(x) && x > 0; }

// x with ten significant digits, for messages.
std::string InfoNumber(double x);

// Throws std::invalid_argument naming the first tick of `ticks` (as row i,
// "<who>: tick i: ...") whose price is not finite, whose volume is not a
// finite number 0 or above, or whose side is not -1, 0 or 1; with sidesOnly
// the prices and volumes are taken as checked elsewhere.
void CheckInfoTicks(const TickColumns& ticks, const std::int8_t* sides, const char* who,
                    bool sidesOnly = false);

// c ? a : b by the bits, which the compiler keeps free of a branch (a
// branch on the side of a trade is a coin toss).
inline double Choose(bool c, double a, double b) {
#if defined(__SSE2__)
  // In the vector registers, where the values live.
  const __m128d mask = _mm_castsi128_pd(_mm_set1_epi64x(-static_cast<std::int64_t>(c)));
  return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(mask, _mm_set_sd(a)), _mm_andnot_pd(mask, _mm_set_sd(b))));
#else
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  const std::uint64_t mask = 0 - static_cast<std::uint64_t>(c);
  const std::uint64_t z = (x & mask) | (y & ~mask);
  double r;
  std::memcpy(&r, &z, sizeof r);
  return r;
#endif
}

// An EWMA as pandas ewm(span, adjust=False).mean() computes it, operation for
// operation: the first value starts it, and each later one gives
// ((1 - a) y + a x) / ((1 - a) + a), skipped when y == x.
class Ewma {
 public:
  explicit Ewma(double span = 1.0)
      : alpha_(2.0 / (span + 1.0)), old_(1.0 - alpha_), weight_(old_ + alpha_) {}
  void Add(double x) {
    if (!has_) {
      value_ = x;
      has_ = true;
    } else if (value_ != x) {
      // Mostly the weights add up to exactly 1, and dividing by 1 changes nothing.
      const double sum = old_ * value_ + alpha_ * x;
      value_ = weight_ == 1.0 ? sum : sum / weight_;
    }
  }
  // Add(x) when `when`, else nothing, without a branch, for weights that
  // add up to exactly 1 (Unit()).
  void AddIf(bool when, double x) {
    const double next = old_ * value_ + alpha_ * x;
    const double updated = !has_ ? x : value_ != x ? next : value_;
    value_ = Choose(when, updated, value_);
    has_ |= when;
  }
  bool Unit() const { return weight_ == 1.0; }
  bool Has() const { return has_; }
  double Value() const { return has_ ? value_ : 0.0; }

  // The value as it is held (also before the first), and back: the span
  // comes from the options.
  double Held() const { return value_; }
  void Hold(double value, bool has) {
    value_ = value;
    has_ = has;
  }

 private:
  double alpha_, old_, weight_;
  double value_ = 0.0;
  bool has_ = false;
};

// What the EWMA thresholds of imbalance and runs bars learn from the trades.
struct Expectations {
  Ewma barTrades, signedMeasure, buyShare, buyMeasure, sellMeasure;

  explicit Expectations(const InfoBarOptions& o)
      : barTrades(o.barSpan), signedMeasure(o.tradeSpan), buyShare(o.tradeSpan),
        buyMeasure(o.tradeSpan), sellMeasure(o.tradeSpan) {}

  // A trade, learnt by the EWMAs that H of `kind` reads.
  void Trade(InfoBarKind kind, int b, double m) {
    if (kind == InfoBarKind::Imbalance) {
      signedMeasure.Add(b * m);
      return;
    }
    if (b != 0) buyShare.Add(b > 0 ? 1.0 : 0.0);
    if (b > 0) buyMeasure.Add(m);
    if (b < 0) sellMeasure.Add(m);
  }
};

// The bar being formed. Its first and last tick are rows of the ticks being
// walked; between two walks (a stream's chunks) what the bar needs of them
// is kept, and the rows are kHeld.
struct Forming {
  static constexpr std::size_t kHeld = std::numeric_limits<std::size_t>::max();

  std::int64_t ticks = 0;
  std::int64_t trades = 0;
  std::size_t ownTicks = 0;  // ticks that entered no bar before this one
  double volume = 0.0, turnover = 0.0, buyVolume = 0.0, sellVolume = 0.0;
  double open = 0.0, high = 0.0, low = 0.0, close = 0.0;
  double measure = 0.0;    // the clock's sum
  double signedSum = 0.0;  // sum of b * measure
  double buySum = 0.0, sellSum = 0.0;
  double run = 0.0;
  int runSide = 0;
  double threshold = InvalidDoubleValue;
  double barId = 0.0;  // carry: floor(C / theta) when the bar opened
  bool warmUp = false;
  std::int32_t flags = RealBarFlag;
  std::size_t first = 0, last = 0;  // rows of the first and last tick
  std::uint32_t tradeDay = 0;
  // Of the first and last tick when their rows are kHeld.
  std::int64_t firstTime = 0, lastTime = 0;  // as the firstTime and lastTime fields
  std::uint32_t lastDate = 0, lastClock = 0;  // calendar date and time of day
  double lastOpenInterest = 0.0;
};

// The counts of a walk: the summary of BuildBars' kind and the bars cut at
// a scope's end.
struct InfoTally {
  BarsSummary summary;
  std::size_t partialBars = 0;
  std::size_t droppedBars = 0;
  std::size_t droppedTicks = 0;
};

// The whole state of a walk between two spans of ticks.
struct InfoWalk {
  explicit InfoWalk(const InfoBarOptions& o) : expect(o) {}

  std::uint32_t day = InvalidValue;  // the trading day of the last span; none yet
  std::uint32_t session = 0;
  double theta = 0.0;  // the day's threshold (not of Ewma)
  double dayMeasure = 0.0;
  bool dayTrades = false;
  bool dayHasBar = false;
  std::vector<double> history;  // the measure of the last trading days with trades, oldest first

  double scopeSum = 0.0;  // C: the measure so far in the scope
  bool havePrevious = false;  // the tick rule
  double previousPrice = 0.0;
  int previousSign = 0;
  Expectations expect;
  bool open = false;
  Forming bar;
  InfoTally tally;
};

// What a walk takes besides the ticks: the options (checked), with the
// thresholds of single days sorted by day.
struct InfoSetup {
  explicit InfoSetup(const InfoBarOptions& o);
  InfoBarOptions options;
  std::vector<std::pair<std::uint32_t, double>> dayThresholds;
};

// One walk over the ticks that `placer` places (a whole history, or a
// stream's chunk), the bars that close appended to `out`. `ends`: the ticks
// are the last, so the scope still open ends (its bar emitted partial or
// dropped) and the day with it. Returns false when the placer, hopeful,
// finds that the ticks go back: `walk` and `out` are then not to be used.
// `valid` is cleared when a tick folded has a price that is not finite or a
// volume that is not a finite number 0 or above.
bool WalkInfoBars(const InfoSetup& setup, InfoWalk& walk, const TickColumns& ticks,
                  const std::int8_t* sides, const double* openInterest, TickPlacer& placer,
                  InfoBarColumns& out, bool ends, bool& valid, std::size_t* lastFolded = nullptr);

// The open bar, if any, ended by its scope: appended flagged InfoBarPartial
// (or dropped and counted, as the options say).
void EndInfoScope(const InfoSetup& setup, InfoWalk& walk, InfoBarColumns& out);

// The end of the ticks: the open scope and the day end.
void EndInfoWalk(const InfoSetup& setup, InfoWalk& walk, InfoBarColumns& out);

// The open bar's first and last tick kept in the bar (rows of `ticks`), so
// that the bar outlives them.
void HoldInfoBar(InfoWalk& walk, const TickColumns& ticks, const double* openInterest);

// The open bar as an entry of columns, counted nowhere.
void AppendFormingBar(const InfoSetup& setup, const InfoWalk& walk, InfoBarColumns& out);

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_INFOBARS_INFO_WALK_H
