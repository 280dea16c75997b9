// The real-time path of a market-data engine through voKUtil's public API,
// for one instrument on one trading day:
//
//   1. the slot grid of the day (GetSecTradeTime);
//   2. the feed's raw minute-tick buffer, one entry per slot, turned into
//      second bars on those slots (MinTickToSecK);
//   3. the new bars appended to the stored intraday series (Merge), which
//      shares the stored records instead of copying them;
//   4. the day bar of the series (MergeDayK), folded into the stored week
//      series (Merge).
//
// It checks what it prints and exits with status 1 if anything is off.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "voKUtil/KUtil.h"

namespace {

// One entry of a layout-74 buffer (61 bytes, little-endian, no padding):
// 12 bytes the library does not read, the first and last sequence numbers of
// the slot's ticks, open, high, low and close as doubles, the slot's volume,
// the day's cumulative volume and a flag character ('0': a real bar).
struct Entry {
  std::int32_t firstSeq;
  std::int32_t lastSeq;
  double open;
  double high;
  double low;
  double close;
  std::int32_t volume;
  std::int32_t cumVolume;
  char flag;
};
constexpr std::size_t kEntryBytes = 61;

void PutLittleEndian(std::vector<unsigned char>& out, std::uint64_t bits, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

void PutDouble(std::vector<unsigned char>& out, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutLittleEndian(out, bits, 8);
}

void Append(std::vector<unsigned char>& buffer, const Entry& e) {
  buffer.insert(buffer.end(), 12, 0);
  PutLittleEndian(buffer, static_cast<std::uint32_t>(e.firstSeq), 4);
  PutLittleEndian(buffer, static_cast<std::uint32_t>(e.lastSeq), 4);
  for (double price : {e.open, e.high, e.low, e.close}) PutDouble(buffer, price);
  PutLittleEndian(buffer, static_cast<std::uint32_t>(e.volume), 4);
  PutLittleEndian(buffer, static_cast<std::uint32_t>(e.cumVolume), 4);
  buffer.push_back(static_cast<unsigned char>(e.flag));
}

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

void Print(const char* label, const sec_K& bar) {
  std::printf("  %s %u %06u  open %.2f high %.2f low %.2f close %.2f volume %.0f\n", label,
              static_cast<unsigned>(bar.time.calendarDate),
              static_cast<unsigned>(bar.time.timeOfDay), bar.open, bar.high, bar.low, bar.close,
              bar.volume);
}

}  // namespace

int main() {
  constexpr std::uint32_t kTradeDate = 20240314;  // a Thursday
  constexpr std::uint32_t kYesterday = 20240313;

  // 1. One-minute slots of the day session 09:00-10:15.
  const auto slots =
      KUtil::GetSecTradeTime(FreqMin1, kTradeDate, kTradeDate, kTradeDate, {9001015});
  std::printf("%zu one-minute slots from %06u to %06u\n", slots.size(),
              static_cast<unsigned>(slots.front().first.timeOfDay),
              static_cast<unsigned>(slots.back().second.timeOfDay));
  Check(slots.size() == 75, "75 slots");

  // 2. The engine stored the bars of 09:00-09:04 already; the feed's buffer
  // now holds the entries of 09:05-09:08, one slot without trades among them.
  std::vector<std::shared_ptr<const sec_K>> stored;
  for (std::uint32_t i = 0; i < 5; ++i) {
    sec_K bar;
    bar.time = slots[i].first;
    bar.open = bar.low = 3500.0 + i;
    bar.close = bar.high = 3501.0 + i;
    bar.volume = 10;
    bar.flags = KUtil::RealBarFlag;
    stored.push_back(std::make_shared<const sec_K>(bar));
  }
  std::vector<unsigned char> buffer;
  Append(buffer, {21, 25, 3505, 3507, 3504, 3506, 12, 62, '0'});
  Append(buffer, {0, 0, 0, 0, 0, 0, 0, 62, '0'});  // 09:06: no trade
  Append(buffer, {26, 30, 3506, 3506, 3502, 3503, 8, 70, '0'});
  Append(buffer, {31, 31, 3503, 3504, 3503, 3504, 1, 71, '0'});
  Check(buffer.size() == 4 * kEntryBytes, "entries of 61 bytes");
  std::uint32_t lastSeq = 0;
  // Entry 0 of the buffer belongs to slot 5 (09:05); prices need no divisor.
  const auto arrived =
      KUtil::MinTickToSecK(lastSeq, 74, buffer.data(), /*slotOffset=*/5, /*endIndex=*/4,
                           /*startIndex=*/0, 1.0, 1.0, 1.0, slots, /*zeroBased=*/false);
  std::vector<std::shared_ptr<const sec_K>> newBars;
  for (const auto& bar : arrived) {
    if (bar) newBars.push_back(bar);  // a null bar: the slot saw no trade
  }
  std::printf("the buffer gives %zu bars for 4 entries; last sequence number %u\n", newBars.size(),
              static_cast<unsigned>(lastSeq));
  for (const auto& bar : newBars) Print("new   ", *bar);
  Check(arrived.size() == 4 && !arrived[1], "a null bar for the empty entry");
  Check(newBars.size() == 3 && newBars[0]->time.timeOfDay == 90500 &&
            newBars[2]->time.timeOfDay == 90800,
        "bars stamped with their slots");
  Check(lastSeq == 31, "last sequence number");

  // 3. Append them to the stored series. The store is complete through
  // yesterday, so nothing of today is in it yet.
  const auto [series, firstNew] = KUtil::Merge(FreqMin1, stored, kYesterday, newBars, kTradeDate);
  std::printf("merged series: %zu bars, the first new one at index %zu\n", series.size(), firstNew);
  Check(series.size() == 8 && firstNew == 5, "five stored and three new bars");
  Check(series[0] == stored[0] && series[7] == newBars[2], "records shared, not copied");

  // 4. The day bar so far, folded into the stored week series, whose last
  // bar holds Monday to Wednesday of this week.
  const day_K today = KUtil::MergeDayK(series);
  std::printf("day bar %u: open %.2f high %.2f low %.2f close %.2f volume %.0f\n",
              static_cast<unsigned>(today.date), today.open, today.high, today.low, today.close,
              today.volume);
  Check(today.date == kTradeDate && today.open == 3500 && today.high == 3507 && today.low == 3500 &&
            today.close == 3504 && today.volume == 71,
        "day bar");
  day_K lastWeek{20240304, 90000, 3490, 3470, 3495, 3460};
  day_K thisWeek{20240311, 60000, 3499, 3491, 3502, 3488};
  const std::vector<std::shared_ptr<const day_K>> weeks = {std::make_shared<const day_K>(lastWeek),
                                                           std::make_shared<const day_K>(thisWeek)};
  const auto [merged, changed] =
      KUtil::Merge(FreqWeek, weeks, kYesterday, std::make_shared<const day_K>(today), kTradeDate);
  const day_K& week = *merged.back();
  std::printf(
      "week bar %u: open %.2f high %.2f low %.2f close %.2f volume %.0f (index %zu changed)\n",
      static_cast<unsigned>(week.date), week.open, week.high, week.low, week.close, week.volume,
      changed);
  Check(merged.size() == 2 && changed == 1, "folded into this week's bar");
  Check(week.date == 20240311 && week.open == 3491 && week.high == 3507 && week.low == 3488 &&
            week.close == 3504 && week.volume == 60071,
        "week bar");
  Check(merged[0] == weeks[0] && weeks[1]->volume == 60000, "stored week bars untouched");

  std::printf(failures ? "%d checks failed\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
