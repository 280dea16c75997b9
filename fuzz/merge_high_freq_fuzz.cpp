// MergeHighFreqSecK over generated slot lists and second-bar series. It must
// end with at most one entry per slot from startSlot on, report the slot of
// its last entry, stamp every bar with its slot's start, never hand back an
// input record, and, over a series in time order whose bars are all real,
// keep the volume of every bar it uses.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "voKUtil/Merge.h"

namespace {

using Slot = std::pair<sec_time, sec_time>;
using SecBars = std::vector<std::shared_ptr<const sec_K>>;

constexpr std::uint32_t kDay = 20240607;

sec_time At(std::uint32_t seconds) {
  return {kDay, kDay, seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  // Slots of one trading day from 09:30, some with a gap before them.
  constexpr std::uint32_t kLengths[] = {1, 5, 15, 60, 300};
  const std::uint32_t length = kLengths[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
  std::vector<Slot> slots(in.ConsumeIntegralInRange<std::size_t>(0, 40));
  std::uint32_t clock = 9 * 3600 + 30 * 60;
  for (Slot& slot : slots) {
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
      clock += in.ConsumeIntegralInRange<std::uint32_t>(1, 600);
    slot = {At(clock), At(clock + length)};
    clock += length;
  }
  const std::size_t startSlot = in.ConsumeIntegralInRange<std::size_t>(0, slots.size() + 1);

  // Bars from a little before the first slot on, in time order unless the
  // input says otherwise; now and then a null pointer.
  const bool inOrder = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  SecBars bars(in.ConsumeIntegralInRange<std::size_t>(0, 120));
  std::uint32_t barClock = 9 * 3600 + 29 * 60 + in.ConsumeIntegralInRange<std::uint32_t>(0, 120);
  for (auto& bar : bars) {
    if (in.ConsumeIntegralInRange<int>(0, 9) == 0) continue;  // stays null
    barClock = inOrder ? barClock + in.ConsumeIntegralInRange<std::uint32_t>(0, 2 * length)
                       : in.ConsumeIntegralInRange<std::uint32_t>(9 * 3600, 16 * 3600);
    sec_K b;
    b.time = At(barClock);
    b.volume = in.ConsumeIntegralInRange<int>(0, 1000);
    b.open = in.ConsumeIntegralInRange<int>(1, 400) / 4.0;
    b.close = in.ConsumeIntegralInRange<int>(1, 400) / 4.0;
    b.high = in.ConsumeIntegralInRange<int>(1, 400) / 4.0;
    b.low = in.ConsumeIntegralInRange<int>(1, 400) / 4.0;
    b.flags = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegral<std::uint8_t>() : KUtil::RealBarFlag;
    b.firstSeq = in.ConsumeIntegral<std::int16_t>();
    b.lastSeq = in.ConsumeIntegral<std::int16_t>();
    bar = std::make_shared<const sec_K>(b);
  }

  const auto [entries, lastSlot] = KUtil::MergeHighFreqSecK(bars, slots, startSlot);

  if (bars.empty() || startSlot >= slots.size()) {
    FUZZ_CHECK(entries.empty() && lastSlot == 0);
    return 0;
  }
  FUZZ_CHECK(entries.size() <= slots.size() - startSlot);
  FUZZ_CHECK(entries.empty() ? lastSlot == 0 : lastSlot == startSlot + entries.size() - 1);
  double volumeOut = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k] == nullptr) continue;
    FUZZ_CHECK(fuzzsupport::SameTime(entries[k]->time, slots[startSlot + k].first));
    for (const auto& bar : bars) FUZZ_CHECK(entries[k] != bar);
    volumeOut += entries[k]->volume;
  }

  // In time order the bars used run from the first at or after the start of
  // slots[startSlot] to the first at or after the end of the last slot.
  if (!inOrder) return 0;
  std::size_t p = 0;
  while (p < bars.size() && (bars[p] == nullptr || bars[p]->time < slots[startSlot].first)) ++p;
  std::size_t end = p;
  while (end < bars.size() && (bars[end] == nullptr || bars[end]->time < slots.back().second))
    ++end;
  double volumeIn = 0;
  bool allReal = true;
  for (std::size_t i = p; i < end; ++i) {
    if (bars[i] == nullptr) continue;
    volumeIn += bars[i]->volume;
    allReal = allReal && (bars[i]->flags & KUtil::RealBarFlag) != 0;
  }
  FUZZ_CHECK(entries.empty() == (p == bars.size()));
  if (allReal) FUZZ_CHECK(volumeOut == volumeIn);
  return 0;
}
