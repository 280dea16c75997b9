// Second bars re-bucketed onto a coarser slot list: one new bar per slot.
#include <algorithm>

#include "voKUtil/Merge.h"

#include "merge/slot_bars.h"
#include "records/sec_time_order.h"

namespace KUtil {

namespace {

using SharedBars = std::vector<std::shared_ptr<const sec_K>>;
using Slots = std::vector<std::pair<sec_time, sec_time>>;

// The first bar at or after `from` that is a record and not before `bound`.
SharedBars::const_iterator FirstNotBefore(SharedBars::const_iterator from,
                                          SharedBars::const_iterator end, const sec_time& bound) {
  return std::find_if(from, end, [&bound](const std::shared_ptr<const sec_K>& bar) {
    return bar != nullptr && !detail::Earlier(bar->time, bound);
  });
}

// How many entries the walk from `startSlot` produces when bars and slots are
// in time order: up to the first slot that ends after the last bar. Used only
// to size the result; other input merely reallocates. The slots are scanned
// in order rather than bisected, since a list out of order is not
// partitioned by that test; the walk visits as many slots anyway.
std::size_t ExpectedEntries(const SharedBars& bars, const Slots& slots, std::size_t startSlot) {
  const auto lastBar = std::find_if(bars.rbegin(), bars.rend(),
                                    [](const auto& bar) { return bar != nullptr; });
  const auto from = slots.begin() + static_cast<std::ptrdiff_t>(startSlot);
  if (lastBar == bars.rend()) return 0;
  const sec_time& lastTime = (*lastBar)->time;
  const auto takesLast = std::find_if(from, slots.end(), [&lastTime](const auto& slot) {
    return detail::Earlier(lastTime, slot.second);
  });
  const auto count = takesLast - from + (takesLast != slots.end() ? 1 : 0);
  return static_cast<std::size_t>(count);
}

}  // namespace

std::pair<SharedBars, std::size_t> MergeHighFreqSecK(const SharedBars& bars, const Slots& slots,
                                                     std::size_t startSlot) {
  std::pair<SharedBars, std::size_t> result{{}, 0};
  if (bars.empty() || startSlot >= slots.size()) return result;
  const auto end = bars.end();
  auto from = FirstNotBefore(bars.begin(), end, slots[startSlot].first);
  if (from == end) return result;
  result.first.reserve(ExpectedEntries(bars, slots, startSlot));
  // Each slot takes the bars up to the first one at or after its end, so a
  // bar in the gap before a slot joins that slot.
  for (std::size_t slot = startSlot; slot < slots.size() && from != end; ++slot) {
    const auto groupEnd = FirstNotBefore(from, end, slots[slot].second);
    std::shared_ptr<sec_K> bar = detail::CombineSlotBars(from, groupEnd);
    from = groupEnd;
    if (bar != nullptr) bar->time = slots[slot].first;
    result.first.push_back(std::move(bar));
    result.second = slot;
  }
  return result;
}

}  // namespace KUtil
