// Reduction of a second-bar series to its real bars.
#include <type_traits>

#include "voKUtil/TickBuffer.h"

#include "records/bar_rules.h"
#include "records/record_of.h"

namespace KUtil {

namespace {

constexpr std::int32_t kPassOn2 = 0x02;    // a faked bar marks the open bar with 0x02
constexpr std::int32_t kPassOn4 = 0x04;    // ... or else with 0x04
constexpr std::int32_t kStartMark = 0x08;  // a start bar with 0x08 ...
constexpr std::int32_t kOutputMark = 0x01; // ... gets 0x01 on its output bar

template <typename Item>
std::vector<Item> Filter(const std::vector<Item>& bars, int minIndex) {
  std::vector<Item> result;
  // At most one output bar per input bar. Room that is never written stays
  // address space only, and the result is written once, with no regrowth.
  result.reserve(bars.size());
  const sec_K* openBar = nullptr;  // start bar of the output bar being built
  std::int32_t added = 0;          // the flag bits the output bar gains over it
  std::size_t openIndex = 0;       // input index of the start bar
  std::uint32_t tradeDate = 0;  // of the previous bar; no bar is open before the first
  // The output bar is copied from its start bar once, straight into the
  // result, and then takes the bits passed on to it.
  auto output = [&] {
    if constexpr (std::is_same_v<Item, sec_K>) {
      result.push_back(*openBar);
      result.back().flags |= added;
    } else {
      auto record = std::make_shared<sec_K>(*openBar);  // never the input's record
      record->flags |= added;
      result.push_back(std::move(record));
    }
  };
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const sec_K* bar = detail::RecordOf(bars[i]);
    if (bar == nullptr) continue;  // nothing to filter, and no day to compare
    if (bar->time.tradeDate != tradeDate) {
      // A new trading day closes the open bar and outputs it, whatever minIndex says.
      if (openBar) output();
      openBar = nullptr;
      tradeDate = bar->time.tradeDate;
    }
    const std::int32_t f = bar->flags;
    if (!detail::IsRealBar(*bar)) {
      if (!openBar) continue;
      if (f & kPassOn2) {
        added |= kPassOn2;
      } else if (f & kPassOn4) {
        added |= kPassOn4;
      }
      continue;
    }
    if (openBar && static_cast<std::int64_t>(openIndex) >= minIndex) output();
    openBar = bar;
    added = (f & kStartMark) && !(f & kOutputMark) ? kOutputMark : 0;
    openIndex = i;
  }
  if (openBar && static_cast<std::int64_t>(openIndex) >= minIndex) output();
  return result;
}

}  // namespace

std::vector<std::shared_ptr<const sec_K>> FilterFakedBar(
    const std::vector<std::shared_ptr<const sec_K>>& bars, int minIndex) {
  return Filter(bars, minIndex);
}

std::vector<sec_K> FilterFakedBar(const std::vector<sec_K>& bars, int minIndex) {
  return Filter(bars, minIndex);
}

}  // namespace KUtil
