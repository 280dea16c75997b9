// The whole-history call on several threads: the ticks, in processing order
// (sorted first when they are not in order, as the call on one thread sorts
// them), are cut where a trading day begins, and each piece is walked by a
// walk of its own over one shared calendar index.
//
// A cut lies at the first moment of a trading day D: every tick before it is
// placed on a day before D or left out, every tick from it on on D or after,
// so the walk of a piece started afresh at its first tick places and folds
// its ticks exactly as the one walk does, and the bars of the pieces follow
// one another. What crosses a cut is the fill: the fill bars before a
// piece's first real bar need the last close and the first unfilled slot
// that the pieces before it leave. Those bars are made after the pieces are
// walked, by a walk seeded with that state over the piece's ticks up to its
// first tick folded.
//
// Whatever the pieces cannot settle (a fault of the input, an exception of a
// walk, a thread that cannot be started) is left to the call on one thread,
// so that the result and every exception are its own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "trading/bar_sink.h"
#include "trading/history_threads.h"
#include "trading/history_walk.h"
#include "trading/trading.h"

namespace KUtil {
namespace {

using detail::CalendarIndex;
using detail::ColumnSink;
using detail::DayGrid;
using detail::DayGrids;
using detail::Moments;
using detail::WalkState;
using Walk = detail::HistoryWalk<ColumnSink, true>;

constexpr std::int64_t kInvalid = std::numeric_limits<std::int64_t>::min();
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The fewest ticks a piece is given: below this a thread costs more than it
// saves.
constexpr std::size_t kLeastPiece = std::size_t{1} << 16;

// Runs task(p) for every p below `count`, task 0 on the calling thread and
// each other on a thread of its own, and joins them. A task that throws, or
// one whose thread cannot be started (it then runs on the calling thread),
// makes the result false.
template <typename Task>
bool OnThreads(std::size_t count, const Task& task) {
  std::vector<char> failed(count, 0);
  const auto run = [&](std::size_t p) {
    try {
      task(p);
    } catch (...) {
      failed[p] = 1;
    }
  };
  std::vector<std::thread> threads;
  std::size_t started = 1;
  try {
    threads.reserve(count);
    for (; started < count; ++started) threads.emplace_back(run, started);
  } catch (...) {
  }
  run(0);
  for (std::size_t p = started; p < count; ++p) run(p);
  for (auto& t : threads) t.join();
  return std::find(failed.begin(), failed.end(), 1) == failed.end();
}

// The ticks from `begin` to `end` as columns of their own; a column the
// ticks lack (the local times a time source makes) stays none.
TickColumns Slice(const TickColumns& ticks, std::size_t begin, std::size_t end) {
  const auto from = [begin](const auto* column) { return column == nullptr ? nullptr : column + begin; };
  TickColumns piece = ticks;
  piece.count = end - begin;
  piece.calendarDate = from(ticks.calendarDate);
  piece.timeOfDay = from(ticks.timeOfDay);
  piece.price = from(ticks.price);
  piece.volume = from(ticks.volume);
  piece.tradeDate = from(ticks.tradeDate);
  piece.orderKey = from(ticks.orderKey);
  return piece;
}

// What the walk leaves for the fill bars of the pieces after it.
struct Carry {
  bool haveClose = false;
  double lastClose = 0.0;
  std::int32_t fillDay = 0;
  std::size_t fillSlot = 0;
  bool haveBarDay = false;
  std::int32_t lastBarDay = 0;
};

struct Piece {
  std::size_t begin = 0;  // processing positions
  std::size_t end = 0;
  BarColumns bars;
  BarsSummary summary;
  Carry carry;
  bool leadIn = false;  // fill bars come before the piece's first real bar
  Carry seed;
  std::int64_t latest = 0;  // the latest valid moment of its ticks
  bool valuesChecked = false;  // the walk checked every tick's values ...
  bool valuesValid = false;    // ... and found them valid
  std::size_t leadLength = 0;  // walked a block at a time: the ticks up to the block of the first folded
  BarColumns fills;
  std::size_t fillDays = 0;  // trading days the fill bars add
};

// The walks of the pieces and what they share, read-only.
struct Walker {
  const TickColumns& ticks;
  const CalendarIndex& index;
  const SessionTemplate& sessions;
  const BarOptions& options;
  const BarRules& rules;
  std::uint32_t slotLength;
  bool dayBars;
  const std::size_t* order;    // processing position -> tick; null: in order
  const std::int64_t* moment;  // with an order, each tick's local moment

  // Walks the ticks at processing positions [begin, end) from `state`; with
  // `leadIn`, only up to the first tick folded. False when the ticks are not
  // in the order they were found in. `checked` tells whether the walk
  // checked the values of every tick (BarRules::checkValues), `valid` what
  // it found.
  // `own`: the ticks from `begin` on, as columns of their own.
  bool Run(std::size_t begin, std::size_t end, WalkState state, BarColumns& bars, bool leadIn,
           WalkState& out, std::int64_t& latest, bool& checked, bool& valid,
           const TickColumns* own = nullptr) const {
    DayGrids grids(index, sessions, slotLength, dayBars);
    state.summary.ticks = end - begin;
    const TickColumns piece = own != nullptr ? *own : order != nullptr ? ticks : Slice(ticks, begin, end);
    Walk walk(piece, index, options, rules, grids, ColumnSink{bars}, std::move(state),
              order != nullptr ? order + begin : nullptr);
    using Step = Walk::Step;
    bool completed = false;
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    if (order != nullptr) {
      completed = walk.Run(end - begin, [&](std::size_t k, std::size_t& i, std::int64_t& m) {
        if (leadIn && walk.State().used > 0) return Step::Stop;
        i = order[begin + k];
        m = moment[i];
        return m == kInvalid ? Step::InvalidTime : Step::Tick;
      });
    } else if (leadIn || piece.tradeDate != nullptr) {
      Moments moments(piece);
      completed = walk.Run(piece.count, [&](std::size_t k, std::size_t& i, std::int64_t& m) {
        if (leadIn && walk.State().used > 0) return Step::Stop;
        i = k;
        if (k > 0 && piece.orderKey != nullptr && piece.orderKey[k] < piece.orderKey[k - 1]) {
          return Step::Stop;
        }
        const auto at = moments(k);
        if (!at) return Step::InvalidTime;
        if (*at < last) return Step::Stop;
        last = m = *at;
        return Step::Tick;
      });
    } else {
      // Ticks with an order key (time stamps) are in order when their keys
      // are as well; then the key orders nothing the moments do not, and the
      // pass in the order given, which reads the moments alone, is theirs.
      if (piece.orderKey != nullptr && !std::is_sorted(piece.orderKey, piece.orderKey + piece.count)) {
        return false;
      }
      const auto stop = [](std::size_t, std::int64_t) { return Walk::Back::Stop; };
      completed = rules.checkValues ? walk.RunInOrder<true>(valid, last, stop)
                                    : walk.RunInOrder<false>(valid, last, stop);
      checked = rules.checkValues && completed;
    }
    latest = last;
    if (!completed && !leadIn) return false;
    walk.Finish();
    out = std::move(walk.State());
    return true;
  }

  // Walks a piece; false when its ticks are found out of order.
  bool WalkPiece(Piece& piece) const {
    WalkState state;
    if (!Run(piece.begin, piece.end, WalkState{}, piece.bars, false, state, piece.latest, piece.valuesChecked,
             piece.valuesValid)) {
      return false;
    }
    piece.summary = state.summary;
    if (order == nullptr && piece.summary.firstLeftOut != kNone) piece.summary.firstLeftOut += piece.begin;
    piece.carry = {state.haveClose, state.lastClose, state.fillDay, state.fillSlot, state.haveBarDay,
                   state.lastBarDay};
    return true;
  }

  // Walks a piece a block at a time, each block's local times made by
  // `times` into columns of the block's own; false when its ticks are found
  // out of order (by their moments or their order keys).
  bool WalkBlocks(Piece& piece, const LocalTimeSource& times) const {
    constexpr std::size_t kBlock = std::size_t{1} << 14;
    const std::size_t room = std::min(kBlock, piece.end - piece.begin);  // a short history's own size
    std::vector<std::uint32_t> date(room), time(room);
    DayGrids grids(index, sessions, slotLength, dayBars);
    WalkState state;
    state.summary.ticks = piece.end - piece.begin;
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    bool allValid = true;
    const auto stop = [](std::size_t, std::int64_t) { return Walk::Back::Stop; };
    for (std::size_t b = piece.begin; b < piece.end || b == piece.begin; b += kBlock) {
      const std::size_t count = std::min(kBlock, piece.end - b);
      if (count > 0) times.fill(times.context, b, count, date.data(), time.data());
      TickColumns block = Slice(ticks, b, b + count);
      block.calendarDate = date.data();
      block.timeOfDay = time.data();
      if (block.orderKey != nullptr &&
          (!std::is_sorted(block.orderKey, block.orderKey + count) ||
           (b > piece.begin && block.orderKey[0] < ticks.orderKey[b - 1]))) {
        return false;
      }
      const std::size_t usedBefore = state.used;
      Walk walk(block, index, options, rules, grids, ColumnSink{piece.bars}, std::move(state), nullptr,
                b - piece.begin);
      bool valid = true;
      const bool completed = rules.checkValues ? walk.RunInOrder<true>(valid, last, stop)
                                               : walk.RunInOrder<false>(valid, last, stop);
      if (!completed) return false;
      allValid &= valid;
      if (usedBefore == 0 && walk.State().used > 0) piece.leadLength = b + count - piece.begin;
      const bool final = b + count >= piece.end;
      if (final) walk.Finish();
      state = std::move(walk.State());
      // The open bar's choice of extremes so far, for the blocks after this
      // one, whose walks no longer see these ticks.
      if (!final && state.fold.count > 0) state.carried = walk.FoldedChoice(state.fold);
      if (final) break;
    }
    piece.latest = last;
    piece.valuesChecked = rules.checkValues;
    piece.valuesValid = allValid;
    piece.summary = state.summary;
    if (piece.summary.firstLeftOut != kNone) piece.summary.firstLeftOut += piece.begin;
    piece.carry = {state.haveClose, state.lastClose, state.fillDay, state.fillSlot, state.haveBarDay,
                   state.lastBarDay};
    return true;
  }

  // The fill bars before the piece's first real bar.
  void LeadIn(Piece& piece, const LocalTimeSource* times = nullptr) const {
    WalkState state;
    state.haveClose = piece.seed.haveClose;
    state.lastClose = piece.seed.lastClose;
    state.fillDay = piece.seed.fillDay;
    state.fillSlot = piece.seed.fillSlot;
    state.haveBarDay = piece.seed.haveBarDay;
    state.lastBarDay = piece.seed.lastBarDay;
    WalkState out;
    std::int64_t latest = 0;
    bool checked = false;
    bool valid = false;
    if (times != nullptr) {
      // The ticks up to the first folded, their local times made here.
      const std::size_t count = piece.leadLength;
      std::vector<std::uint32_t> date(count), time(count);
      times->fill(times->context, piece.begin, count, date.data(), time.data());
      TickColumns own = Slice(ticks, piece.begin, piece.begin + count);
      own.calendarDate = date.data();
      own.timeOfDay = time.data();
      Run(piece.begin, piece.begin + count, std::move(state), piece.fills, true, out, latest, checked, valid, &own);
    } else {
      Run(piece.begin, piece.end, std::move(state), piece.fills, true, out, latest, checked, valid);
    }
    // The last bar is the piece's first real bar, which the piece has.
    BarColumns& f = piece.fills;
    if (f.flags.empty()) throw std::logic_error("no first bar");
    for (auto* column : {&f.tradeDate, &f.calendarDate, &f.timeOfDay}) column->pop_back();
    for (auto* column : {&f.open, &f.high, &f.low, &f.close, &f.volume}) column->pop_back();
    f.flags.pop_back();
    piece.fillDays = out.summary.tradingDays - 1;
  }
};

// Whether every tick's values pass BarRules::checkValues.
bool ValuesValid(const TickColumns& ticks, std::size_t chunks) {
  const std::size_t n = ticks.count;
  std::vector<char> valid(chunks, 0);
  const bool ran = OnThreads(chunks, [&](std::size_t c) {
    const std::size_t begin = n / chunks * c;
    const std::size_t end = c + 1 == chunks ? n : n / chunks * (c + 1);
    bool all = true;
    for (std::size_t k = begin; k < end; ++k) all &= detail::TickValuesValid(ticks.price[k], ticks.volume[k]);
    valid[c] = all;
  });
  return ran && std::find(valid.begin(), valid.end(), 0) == valid.end();
}

// The stable sort of the ticks by moment, ties by the order key: each chunk
// sorted stably, then neighbours merged, the earlier first on ties, which is
// the one stable order.
bool SortTicks(const TickColumns& ticks, const std::vector<std::int64_t>& moment,
               std::vector<std::size_t>& order, std::size_t chunks) {
  const std::size_t n = ticks.count;
  order.resize(n);
  const auto less = [&](std::size_t a, std::size_t b) {
    if (moment[a] != moment[b]) return moment[a] < moment[b];
    return ticks.orderKey != nullptr && ticks.orderKey[a] < ticks.orderKey[b];
  };
  std::vector<std::size_t> bounds(chunks + 1);
  for (std::size_t c = 0; c < chunks; ++c) bounds[c] = n / chunks * c;
  bounds[chunks] = n;
  if (!OnThreads(chunks, [&](std::size_t c) {
        std::iota(order.begin() + bounds[c], order.begin() + bounds[c + 1], bounds[c]);
        std::stable_sort(order.begin() + bounds[c], order.begin() + bounds[c + 1], less);
      })) {
    return false;
  }
  for (std::size_t width = 1; width < chunks; width *= 2) {
    const std::size_t pairs = (chunks + 2 * width - 1) / (2 * width);
    if (!OnThreads(pairs, [&](std::size_t p) {
          const std::size_t left = p * 2 * width;
          const std::size_t middle = std::min(left + width, chunks);
          const std::size_t right = std::min(left + 2 * width, chunks);
          if (middle == right) return;
          std::inplace_merge(order.begin() + bounds[left], order.begin() + bounds[middle],
                             order.begin() + bounds[right], less);
        })) {
      return false;
    }
  }
  return true;
}

// The processing positions where the pieces begin after the first: near
// each even share, the first tick at or after the first moment of a trading
// day. `momentAt(k)` is the moment of the first tick with a valid one at or
// after position k (kInvalid: none), not going back as k grows.
template <typename MomentAt>
std::vector<std::size_t> Cuts(std::size_t n, std::size_t pieces, const CalendarIndex& index,
                              DayGrids& grids, const MomentAt& momentAt) {
  std::vector<std::size_t> cuts;
  std::size_t low = 0;
  for (std::size_t p = 1; p < pieces; ++p) {
    const std::int64_t m = momentAt(n / pieces * p);
    if (m == kInvalid) break;
    const std::int64_t second = (m % detail::kDaySeconds + detail::kDaySeconds) % detail::kDaySeconds;
    auto day = std::optional<std::int32_t>(static_cast<std::int32_t>((m - second) / detail::kDaySeconds));
    if (!index.IsTradingDay(*day)) day = index.Next(*day);
    DayGrid grid;
    for (int tries = 0; day && tries < 16; ++tries, day = index.Next(*day)) {
      grid = grids.Grid(*day);
      if (!grid.Empty()) break;
    }
    if (!day || grid.Empty()) continue;
    const std::int64_t bound = grid.First();
    // The first position whose next valid moment reaches the bound.
    std::size_t lo = low;
    std::size_t hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const std::int64_t at = momentAt(mid);
      if (at != kInvalid && at < bound) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo <= low || lo >= n) continue;
    cuts.push_back(lo);
    low = lo;
  }
  return cuts;
}

template <typename T>
void CopyInto(std::vector<T>& to, std::size_t at, const std::vector<T>& from) {
  if (!from.empty()) std::memcpy(to.data() + at, from.data(), from.size() * sizeof(T));
}

void CopyBars(BarColumns& to, std::size_t at, const BarColumns& from) {
  CopyInto(to.tradeDate, at, from.tradeDate);
  CopyInto(to.calendarDate, at, from.calendarDate);
  CopyInto(to.timeOfDay, at, from.timeOfDay);
  CopyInto(to.open, at, from.open);
  CopyInto(to.high, at, from.high);
  CopyInto(to.low, at, from.low);
  CopyInto(to.close, at, from.close);
  CopyInto(to.volume, at, from.volume);
  CopyInto(to.flags, at, from.flags);
}

void Stitch(std::vector<Piece>& walked, const Walker& walker, const BarOptions& options,
            const LocalTimeSource* times, BarsSummary summary, BarsResult& result);

// The calendar and template checked as the call on one thread checks them,
// and indexed once for every piece.
struct Prepared {
  Prepared(const TradingCalendar& calendar, const SessionTemplate& sessions, const BarOptions& options,
           const BarRules& rules)
      : index((Check(calendar, sessions, options, rules), calendar)),
        slotLength(detail::SlotLength(options.freq, rules.slotSeconds)),
        dayBars(Walk::IsDayBars(options, rules)) {
    detail::CheckCalendarWithTemplate(index, calendar, sessions);
  }
  static void Check(const TradingCalendar& calendar, const SessionTemplate& sessions, const BarOptions& options,
                    const BarRules& rules) {
    detail::CheckTemplate(sessions, "session template");
    CheckCalendar(calendar);
    detail::CheckBarLength(options, rules, "BuildBars");
  }
  CalendarIndex index;
  std::uint32_t slotLength;
  bool dayBars;
};

// The call on up to `threads` threads; false when it is left to the call on
// one thread.
bool BuildOnThreads(const TickColumns& ticks, const TradingCalendar& calendar,
                    const SessionTemplate& sessions, const BarOptions& options, const BarRules& rules,
                    std::size_t threads, BarsResult& result) {
  const std::size_t n = ticks.count;
  const std::size_t pieces = std::max<std::size_t>(1, std::min(threads, n / kLeastPiece));
  // One piece is worth walking here only for time stamps in order, which the
  // call on one thread walks by the general step.
  if (n == 0 || (pieces < 2 && (ticks.orderKey == nullptr || ticks.tradeDate != nullptr))) return false;
  if (ticks.calendarDate == nullptr || ticks.timeOfDay == nullptr || ticks.price == nullptr ||
      ticks.volume == nullptr) {
    return false;
  }
  const Prepared prepared(calendar, sessions, options, rules);
  const CalendarIndex& index = prepared.index;
  const std::uint32_t slotLength = prepared.slotLength;
  const bool dayBars = prepared.dayBars;
  DayGrids grids(index, sessions, slotLength, dayBars);

  BarsSummary summary;
  summary.ticks = n;
  std::vector<std::int64_t> moment;
  std::vector<std::size_t> order;
  std::vector<Piece> walked;
  // The pieces of `cuts`, walked; false when a piece finds its ticks out of
  // order, or they go back across a cut.
  const auto walkPieces = [&](const std::vector<std::size_t>& cuts, const auto& momentAt) {
    walked = std::vector<Piece>(cuts.size() + 1);
    for (std::size_t p = 0; p < walked.size(); ++p) {
      walked[p].begin = p == 0 ? 0 : cuts[p - 1];
      walked[p].end = p == cuts.size() ? n : cuts[p];
    }
    const Walker walker{ticks, index, sessions, options, rules, slotLength, dayBars,
                        order.empty() ? nullptr : order.data(), moment.empty() ? nullptr : moment.data()};
    std::vector<char> ordered(walked.size(), 0);
    if (!OnThreads(walked.size(), [&](std::size_t p) { ordered[p] = walker.WalkPiece(walked[p]); })) {
      throw std::runtime_error("a piece failed");
    }
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    for (std::size_t p = 0; p < walked.size(); ++p) {
      if (!ordered[p]) return false;
      const std::size_t begin = walked[p].begin;
      if (p > 0 && ticks.orderKey != nullptr && ticks.orderKey[begin] < ticks.orderKey[begin - 1]) return false;
      const std::int64_t first = momentAt(begin);
      if (first != kInvalid && first < latest) return false;
      latest = std::max(latest, walked[p].latest);
    }
    return true;
  };
  // Ticks in order, as they mostly come: cut and walked at once, the walks
  // telling whether they are.
  const auto nextMoment = [&](std::size_t k) {
    Moments moments(ticks);
    for (; k < n; ++k) {
      if (const auto m = moments(k)) return *m;
    }
    return kInvalid;
  };
  // Whether the values of the ticks are valid, where checked: the walks in
  // the order given have checked them; the others' ticks are checked here.
  const auto valuesValid = [&] {
    if (!rules.checkValues) return true;
    bool all = true;
    for (const Piece& piece : walked) {
      if (piece.valuesChecked && !piece.valuesValid) return false;
      all &= piece.valuesChecked;
    }
    return all || ValuesValid(ticks, pieces);
  };
  std::vector<std::size_t> cuts = Cuts(n, pieces, index, grids, nextMoment);
  // No cut: one piece, no faster than the call on one thread but for time
  // stamps.
  if (cuts.empty() && ticks.orderKey == nullptr) return false;
  if (!walkPieces(cuts, nextMoment)) {
    if (rules.checkValues && !ValuesValid(ticks, pieces)) return false;
    summary.sorted = false;
    moment.resize(n);
    if (!OnThreads(pieces, [&](std::size_t c) {
          Moments moments(ticks);
          const std::size_t end = c + 1 == pieces ? n : n / pieces * (c + 1);
          for (std::size_t k = n / pieces * c; k < end; ++k) moment[k] = moments(k).value_or(kInvalid);
        })) {
      return false;
    }
    summary.outOfOrder = detail::CountOutOfOrder(ticks, moment, kInvalid);
    if (!SortTicks(ticks, moment, order, pieces)) return false;
    // Ticks without a valid moment sort first; they go with the first piece.
    const auto valid = std::partition_point(order.begin(), order.end(),
                                            [&](std::size_t i) { return moment[i] == kInvalid; });
    const auto firstValid = static_cast<std::size_t>(valid - order.begin());
    const auto sortedMoment = [&](std::size_t k) {
      k = std::max(k, firstValid);
      return k < n ? moment[order[k]] : kInvalid;
    };
    cuts = Cuts(n, pieces, index, grids, sortedMoment);
    if (!walkPieces(cuts, sortedMoment)) return false;
  } else if (!valuesValid()) {
    return false;
  }
  const Walker walker{ticks, index, sessions, options, rules, slotLength, dayBars,
                      order.empty() ? nullptr : order.data(), moment.empty() ? nullptr : moment.data()};
  Stitch(walked, walker, options, nullptr, summary, result);
  return true;
}

// The local moment of the first tick at or after position k with a valid
// one (kInvalid: none), its local time made by `times`.
std::int64_t NextMomentOf(const TickColumns& ticks, const LocalTimeSource& times, std::size_t k) {
  for (; k < ticks.count; ++k) {
    std::uint32_t date = 0;
    std::uint32_t time = 0;
    times.fill(times.context, k, 1, &date, &time);
    TickColumns one;
    one.count = 1;
    one.calendarDate = &date;
    one.timeOfDay = &time;
    if (const auto m = Moments(one)(0)) return *m;
  }
  return kInvalid;
}

// The call on ticks in time order whose local times `times` makes, a block
// at a time, on up to `threads` threads; false when it is left to the call on
// the columns made whole.
bool BuildBlocksOnThreads(const TickColumns& ticks, const TradingCalendar& calendar,
                          const SessionTemplate& sessions, const BarOptions& options, const BarRules& rules,
                          std::size_t threads, const LocalTimeSource& times, BarsResult& result) {
  const std::size_t n = ticks.count;
  if (n == 0 || ticks.tradeDate != nullptr || ticks.price == nullptr || ticks.volume == nullptr) return false;
  const std::size_t pieces = std::max<std::size_t>(1, std::min(threads, n / kLeastPiece));
  const Prepared prepared(calendar, sessions, options, rules);
  const CalendarIndex& index = prepared.index;
  const std::uint32_t slotLength = prepared.slotLength;
  const bool dayBars = prepared.dayBars;
  // A day bar's extremes leave out the ticks in its breaks, which the walk
  // tells from the ticks themselves when the bar ends: its ticks must all be
  // at hand then.
  if (dayBars) return false;
  DayGrids grids(index, sessions, slotLength, dayBars);
  const auto nextMoment = [&](std::size_t k) { return NextMomentOf(ticks, times, k); };
  const std::vector<std::size_t> cuts = Cuts(n, pieces, index, grids, nextMoment);
  std::vector<Piece> walked(cuts.size() + 1);
  for (std::size_t p = 0; p < walked.size(); ++p) {
    walked[p].begin = p == 0 ? 0 : cuts[p - 1];
    walked[p].end = p == cuts.size() ? n : cuts[p];
  }
  const Walker walker{ticks, index, sessions, options, rules, slotLength, dayBars, nullptr, nullptr};
  std::vector<char> ordered(walked.size(), 0);
  if (!OnThreads(walked.size(), [&](std::size_t p) { ordered[p] = walker.WalkBlocks(walked[p], times); })) {
    return false;
  }
  // In order within the pieces and across the cuts, their values valid.
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  for (std::size_t p = 0; p < walked.size(); ++p) {
    const Piece& piece = walked[p];
    if (!ordered[p] || (rules.checkValues && !piece.valuesValid)) return false;
    if (p > 0 && ticks.orderKey != nullptr && ticks.orderKey[piece.begin] < ticks.orderKey[piece.begin - 1]) {
      return false;
    }
    const std::int64_t first = nextMoment(piece.begin);
    if (first != kInvalid && first < latest) return false;
    latest = std::max(latest, piece.latest);
  }
  BarsSummary summary;
  summary.ticks = n;
  Stitch(walked, walker, options, &times, summary, result);
  return true;
}

// The pieces' bars and summaries made one result: each piece's leading fill
// bars made from what the pieces before it left, the counts added up, the
// bars copied one after another.
void Stitch(std::vector<Piece>& walked, const Walker& walker, const BarOptions& options,
            const LocalTimeSource* times, BarsSummary summary, BarsResult& result) {
  // The fill state each piece starts from is what the last piece before it
  // with a real bar left.
  Carry carry;
  for (Piece& piece : walked) {
    if (piece.summary.used == 0) continue;
    piece.seed = carry;
    piece.leadIn = options.fillBars && carry.haveClose;
    carry = piece.carry;
  }
  // Few ticks come before a piece's first tick folded: the lead-ins are
  // walked here.
  for (Piece& piece : walked) {
    if (piece.leadIn) walker.LeadIn(piece, times);
  }

  std::vector<std::size_t> at(walked.size() + 1, 0);
  for (std::size_t p = 0; p < walked.size(); ++p) {
    const Piece& piece = walked[p];
    const BarsSummary& s = piece.summary;
    at[p + 1] = at[p] + piece.fills.flags.size() + piece.bars.flags.size();
    summary.used += s.used;
    summary.outsideSessions += s.outsideSessions;
    summary.nonTradingDay += s.nonTradingDay;
    summary.tradeDateMismatch += s.tradeDateMismatch;
    summary.invalidTime += s.invalidTime;
    summary.tradingDays += s.tradingDays + piece.fillDays;
    summary.firstLeftOut = std::min(summary.firstLeftOut, s.firstLeftOut);
  }
  summary.bars = at.back();
  BarColumns bars;
  detail::ResizeBars(bars, summary.bars);
  for (std::size_t p = 0; p < walked.size(); ++p) {
    CopyBars(bars, at[p], walked[p].fills);
    CopyBars(bars, at[p] + walked[p].fills.flags.size(), walked[p].bars);
  }
  result.bars = std::move(bars);
  result.summary = summary;
}

}  // namespace

BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                     const SessionTemplate& sessions, const BarOptions& options, const BarRules& rules,
                     const BuildOptions& build) {
  std::size_t threads = build.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (threads > 1 || ticks.orderKey != nullptr) {
    BarsResult result;
    bool done = false;
    try {
      done = BuildOnThreads(ticks, calendar, sessions, options, rules, threads, result);
    } catch (...) {
      done = false;
    }
    if (done) return result;
  }
  return BuildBars(ticks, calendar, sessions, options, rules);
}

BarsResult BuildBars(const TickColumns& ticks, const TradingCalendar& calendar,
                     const SessionTemplate& sessions, const BarOptions& options, const BarRules& rules,
                     const BuildOptions& build, const LocalTimeSource& times) {
  if (times.fill == nullptr) throw std::invalid_argument("BuildBars: the local time source has no fill function");
  std::size_t threads = build.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  {
    BarsResult result;
    bool done = false;
    try {
      done = BuildBlocksOnThreads(ticks, calendar, sessions, options, rules, threads, times, result);
    } catch (...) {
      done = false;
    }
    if (done) return result;
  }
  // Anything else on the columns made whole, in shares on the threads.
  const std::size_t n = ticks.count;
  std::vector<std::uint32_t> date(n), time(n);
  const std::size_t shares = std::max<std::size_t>(1, std::min(threads, n / kLeastPiece));
  std::vector<std::exception_ptr> failed(shares);
  OnThreads(shares, [&](std::size_t c) {
    const std::size_t begin = n / shares * c;
    const std::size_t end = c + 1 == shares ? n : n / shares * (c + 1);
    try {
      if (end > begin) times.fill(times.context, begin, end - begin, date.data() + begin, time.data() + begin);
    } catch (...) {
      failed[c] = std::current_exception();
    }
  });
  for (const auto& e : failed) {
    if (e != nullptr) std::rethrow_exception(e);
  }
  TickColumns whole = ticks;
  whole.calendarDate = date.data();
  whole.timeOfDay = time.data();
  return BuildBars(whole, calendar, sessions, options, rules, build);
}

}  // namespace KUtil
