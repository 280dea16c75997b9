// The checks of the fields of time bars, and their fold onto coarser slots.
#include "infobars/bar_fields.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "voKUtil/Merge.h"

namespace KUtil::detail {

// The options are checked before the ticks, so a bad option is reported even when a side is bad
// too. A null `sides` ends the checks early.
void CheckBarFields(const TickColumns& ticks, const BarFieldOptions& options, const std::int8_t* sides,
                    const double* openInterest, const char* call) {
  const auto refuse = [](const char* option, const std::string& what) {
    throw std::invalid_argument(std::string("BarFieldOptions.") + option + ": " + what);
  };
  // `refuse` throws, so each later check can take the earlier ones as passed.
  if ((options.fields & ~InfoFieldAll) != 0) refuse("fields", "unknown field bits");
  if ((options.fields & InfoFieldImbalance) != 0) refuse("fields", "imbalance is a field of information bars");
  if ((options.fields & InfoFieldThreshold) != 0) refuse("fields", "threshold is a field of information bars");
  // 0 is refused along with negatives, NaN and infinities because Vwap divides by volume *
  // multiplier.
  if (!(std::isfinite(options.multiplier) && options.multiplier > 0)) {
    refuse("multiplier", std::to_string(options.multiplier) + " is not a finite number above 0");
  }
  // Without ticks no open interest would be read, so an empty input may come without the column.
  if ((options.fields & InfoFieldOpenInterest) != 0 && openInterest == nullptr && ticks.count > 0) {
    refuse("fields", "openInterest needs the open-interest column");
  }
  if (sides == nullptr) return;
  // The first pass only gathers a flag, with no early exit; the second runs on failure alone, to
  // find the tick to name. Sides 1, 0, 2 clear the flag, and the message then names tick 2 with
  // side 2.
  bool valid = true;
  for (std::size_t i = 0; i < ticks.count; ++i) valid &= (sides[i] >= -1) & (sides[i] <= 1);
  if (valid) return;
  for (std::size_t i = 0; i < ticks.count; ++i) {
    if (sides[i] < -1 || sides[i] > 1) {
      throw std::invalid_argument(std::string(call) + ": tick " + std::to_string(i) + ": side " +
                                  std::to_string(int{sides[i]}) + " is not -1, 0 or 1");
    }
  }
}

}  // namespace KUtil::detail

namespace KUtil {

// Folds rows begin up to but not including end. Prices and volume come from CoarsenSlotBars, the
// other fields from a walk here over the same rows, so both must place each bar in the same slot
// for the columns to line up.
InfoBarColumns CoarsenFieldBars(const InfoBarColumns& bars, std::size_t begin, std::size_t end,
                                const std::vector<std::pair<sec_time, sec_time>>& slots,
                                const BarFieldOptions& fields) {
  const auto refuse = [](const std::string& what) {
    throw std::invalid_argument("CoarsenFieldBars: " + what);
  };
  const BarColumns& b = bars.bars;
  const std::size_t n = b.tradeDate.size();
  if (begin > end || end > n) refuse("rows " + std::to_string(begin) + " to " + std::to_string(end) + " of " +
                                     std::to_string(n) + " bars");
  const std::uint32_t asked = fields.fields;
  if ((asked & ~InfoFieldTimeBars) != 0) refuse("fields: only the fields of time bars fold");
  if (!(std::isfinite(fields.multiplier) && fields.multiplier > 0)) refuse("multiplier: not a finite number above 0");
  // Sizes are compared with all n bars, not with end - begin, since the walk indexes the columns
  // by the original row k.
  const auto need = [&](std::uint32_t bit, std::size_t size, const char* name) {
    if ((asked & bit) != 0 && size != n) refuse(std::string("the bars have no ") + name + " field");
  };
  // A vwap cannot be folded from vwaps, so it is made again from summed turnover and volume. With
  // multiplier 1, turnovers 1000 and 3300 over volumes 10 and 30 give 4300 / 40 = 107.5, not the
  // mean 105 of 100 and 110. The turnover already holds the multiplier, so `fields.multiplier`
  // must be the one the bars were built with.
  need(InfoFieldTurnover | InfoFieldVwap, bars.turnover.size(), "turnover");
  need(InfoFieldTrades, bars.trades.size(), "trades");
  need(InfoFieldTicks, bars.ticks.size(), "ticks");
  need(InfoFieldBuyVolume, bars.buyVolume.size(), "buyVolume");
  need(InfoFieldSellVolume, bars.sellVolume.size(), "sellVolume");
  need(InfoFieldFirstTime, bars.firstTime.size(), "firstTime");
  need(InfoFieldLastTime, bars.lastTime.size(), "lastTime");
  need(InfoFieldOpenInterest, bars.openInterest.size(), "openInterest");

  std::vector<std::shared_ptr<const sec_K>> records;
  records.reserve(end - begin);
  for (std::size_t k = begin; k < end; ++k) {
    sec_K r;
    r.time = {b.tradeDate[k], b.calendarDate[k], b.timeOfDay[k]};
    r.volume = b.volume[k];
    r.close = b.close[k];
    r.open = b.open[k];
    r.high = b.high[k];
    r.low = b.low[k];
    r.flags = b.flags[k];
    records.push_back(std::make_shared<const sec_K>(r));
  }
  const auto coarse = CoarsenSlotBars(records, slots);

  InfoBarColumns out;
  // The fields of each slot that takes a bar, in slot order, as the bars are placed.
  detail::FieldSums sums;
  std::int64_t first = 0, last = 0;
  double interest = 0.0;
  double volume = 0.0;
  bool open = false;
  const auto emit = [&] {
    detail::PushFields(out, asked, sums, volume, fields.multiplier, first, last, interest);
  };
  std::size_t slot = 0;
  // slots.size() stands for no slot taken yet.
  std::size_t current = slots.size();
  for (std::size_t k = begin; k < end; ++k) {
    slot = SlotOfRecord({b.tradeDate[k], b.calendarDate[k], b.timeOfDay[k]}, slots, slot);
    // A bar in no slot adds to no sum and leaves the open slot open. `slot` goes back to the last
    // slot taken, or to 0 before the first, so that the next search is not handed slots.size().
    if (slot == slots.size()) {
      slot = current == slots.size() ? 0 : current;
      continue;
    }
    // A change of slot writes out the finished one, so the bars of a slot must follow one another.
    // `interest` needs no reset: when asked for, each placed bar overwrites it.
    if (open && slot != current) {
      emit();
      sums = detail::FieldSums{};
      first = last = 0;
      volume = 0.0;
    }
    open = true;
    current = slot;
    // Each sum in the order of the bars; exact wherever the ticks' own sums are.
    if (asked & (InfoFieldTurnover | InfoFieldVwap)) sums.turnover += bars.turnover[k];
    if (asked & InfoFieldTrades) sums.trades += bars.trades[k];
    if (asked & InfoFieldTicks) sums.ticks += bars.ticks[k];
    if (asked & InfoFieldBuyVolume) sums.buyVolume += bars.buyVolume[k];
    if (asked & InfoFieldSellVolume) sums.sellVolume += bars.sellVolume[k];
    // A bar without a tick (a fill bar) has times 0.
    if ((asked & InfoFieldFirstTime) && first == 0) first = bars.firstTime[k];
    // Zeros are passed over: last times 5, 0, 9, 0 leave 9, as first times 0, 3, 7 leave 3.
    if ((asked & InfoFieldLastTime) && bars.lastTime[k] != 0) last = bars.lastTime[k];
    if (asked & InfoFieldOpenInterest) interest = bars.openInterest[k];
    // Summed whatever was asked, as the divisor of the vwap.
    volume += b.volume[k];
  }
  // No later bar closes the last slot; if no bar was placed, there is no row to write.
  if (open) emit();

  BarColumns& c = out.bars;
  for (const auto& r : coarse) {
    c.tradeDate.push_back(r->time.tradeDate);
    c.calendarDate.push_back(r->time.calendarDate);
    c.timeOfDay.push_back(r->time.timeOfDay);
    c.open.push_back(r->open);
    c.high.push_back(r->high);
    c.low.push_back(r->low);
    c.close.push_back(r->close);
    c.volume.push_back(r->volume);
    c.flags.push_back(r->flags);
  }
  return out;
}

}  // namespace KUtil
