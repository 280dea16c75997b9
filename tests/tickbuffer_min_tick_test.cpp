// Conversion of buffer entries into second bars on slots, both forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/buffer_entries.h"
#include "voKUtil/KUtil.h"

namespace {

using buffer_fixture::Buffer;
using buffer_fixture::Day;
using buffer_fixture::Entry50;
using buffer_fixture::Tick;
using Slots = std::vector<std::pair<sec_time, sec_time>>;
using SharedBars = std::vector<std::shared_ptr<const sec_K>>;

constexpr std::uint32_t D = 20240315;
constexpr std::uint32_t kUntouched = 99;

// n one-minute slots from 09:30.
Slots MinuteSlots(int n) {
  const int end = 9 * 60 + 30 + n;
  return KUtil::GetSecTradeTime(FreqMin1, D, D, D, {930 * 10000 + end / 60 * 100 + end % 60});
}
sec_time SlotStart(int k) {
  const int m = 9 * 60 + 30 + k;
  return {D, D, static_cast<std::uint32_t>(m / 60 * 10000 + m % 60 * 100)};
}

// The bar a tick should become, stamped `time`.
sec_K BarOf(const Tick& t, const sec_time& time, double lotSize = 1.0) {
  sec_K b;
  b.time = time;
  b.volume = t.volume * lotSize;
  b.close = t.close;
  b.open = t.open;
  b.high = t.high;
  b.low = t.low;
  b.flags = t.flag - 32;
  b.firstSeq = t.firstSeq;
  b.lastSeq = t.lastSeq;
  return b;
}

// The fill bar of slot k: no volume, every price the fill price.
sec_K FillAt(int k, double price) {
  sec_K fill;
  fill.time = SlotStart(k);
  fill.volume = 0;
  fill.open = fill.high = fill.low = fill.close = price;
  return fill;
}

Tick Trade(std::int32_t seq, double open, double high, double low, double close, double volume,
           std::int8_t flag = '0') {
  return {seq, seq, open, high, low, close, volume, 0, flag};
}
const Tick kNoTrade{};

// The arguments a test varies; the rest are the fixture's.
struct Call {
  std::uint64_t slotOffset = 0;
  std::uint64_t startIndex = 0;
  std::uint64_t endIndex = 0;
  double lotSize = 1.0;
  bool zeroBased = false;
  std::uint32_t cumSlot = 0;
  double fillPrice = 0.0;
};

SharedBars Shared(int layoutCode, const unsigned char* buffer, const Slots& slots, const Call& c,
                  std::uint32_t& lastSeqOut) {
  return KUtil::MinTickToSecK(lastSeqOut, layoutCode, buffer, c.slotOffset, c.endIndex,
                              c.startIndex, buffer_fixture::kPriceDivisor, c.lotSize,
                              buffer_fixture::kVolumeBase, slots, c.zeroBased);
}
SharedBars Shared(const Buffer& buffer, const Slots& slots, const Call& c) {
  std::uint32_t lastSeqOut = kUntouched;
  return Shared(buffer.layoutCode(), buffer.data(), slots, c, lastSeqOut);
}

// The running state of the value form between calls.
struct ValueState {
  std::vector<sec_K> bars;
  std::uint32_t lastSeqOut = kUntouched;
  double cumAfterLast = 0.0;
  double cumBeforeLast = 0.0;
};
void Values(int layoutCode, const unsigned char* buffer, const Slots& slots, const Call& c,
            ValueState& s) {
  KUtil::MinTickToSecK(s.lastSeqOut, s.bars, layoutCode, buffer, c.slotOffset, c.endIndex,
                       c.startIndex, buffer_fixture::kPriceDivisor, c.lotSize,
                       buffer_fixture::kVolumeBase, c.cumSlot, c.fillPrice, s.cumAfterLast,
                       s.cumBeforeLast, slots, c.zeroBased);
}
void Values(const Buffer& buffer, const Slots& slots, const Call& c, ValueState& s) {
  Values(buffer.layoutCode(), buffer.data(), slots, c, s);
}

std::vector<sec_K> Deref(const SharedBars& bars) {
  std::vector<sec_K> out;
  for (const auto& b : bars) out.push_back(b ? *b : sec_K{});
  return out;
}

TEST(MinTickToSecK, EmptySlotsOrUnknownLayoutProduceNothing) {
  const Buffer buffer(74, Day({Trade(1, 10, 11, 9, 10.5, 100)}));
  const struct {
    int layoutCode;
    Slots slots;
  } kCases[] = {{74, {}}, {50, {}}, {51, MinuteSlots(3)}, {0, MinuteSlots(3)}, {73, MinuteSlots(3)}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layoutCode << ", " << c.slots.size() << " slots");
    std::uint32_t lastSeqOut = kUntouched;
    EXPECT_TRUE(Shared(c.layoutCode, buffer.data(), c.slots, {.endIndex = 1}, lastSeqOut).empty());
    EXPECT_EQ(lastSeqOut, kUntouched);

    ValueState s;
    s.bars = {sec_K{}};
    s.cumAfterLast = 7.0;
    Values(c.layoutCode, buffer.data(), c.slots, {.endIndex = 1}, s);
    EXPECT_EQ(s.bars, std::vector<sec_K>{sec_K{}});
    EXPECT_EQ(s.cumAfterLast, 7.0);
    EXPECT_EQ(s.lastSeqOut, kUntouched);
  }
}

// A reversed range is refused before any entry is read: the buffer here is
// null. The value form has set up its cumulative state by then.
TEST(MinTickToSecK, ReversedOrImpossibleRangeThrowsLengthError) {
  const Slots slots = MinuteSlots(3);
  for (const int layout : {50, 74}) {
    SCOPED_TRACE(layout);
    std::uint32_t lastSeqOut = kUntouched;
    EXPECT_THROW(Shared(layout, nullptr, slots, {.startIndex = 5, .endIndex = 4}, lastSeqOut),
                 std::length_error);
    EXPECT_THROW(Shared(layout, nullptr, slots, {.endIndex = std::uint64_t{1} << 62}, lastSeqOut),
                 std::length_error);

    ValueState s;
    s.cumAfterLast = 30.0;
    s.cumBeforeLast = 20.0;
    EXPECT_THROW(Values(layout, nullptr, slots, {.startIndex = 5, .endIndex = 4, .cumSlot = 2}, s),
                 std::length_error);
    EXPECT_TRUE(s.bars.empty());
    EXPECT_EQ(s.cumBeforeLast, 30.0) << "set up from cumAfterLast before the range check";
    EXPECT_EQ(s.cumAfterLast, 30.0);
  }
}

TEST(MinTickToSecK, EqualIndicesReadNothing) {
  const Slots slots = MinuteSlots(3);
  std::uint32_t lastSeqOut = kUntouched;
  EXPECT_TRUE(Shared(74, nullptr, slots, {.startIndex = 2, .endIndex = 2}, lastSeqOut).empty());

  const struct {
    std::uint32_t cumSlot;
    double cumAfterLast;
  } kCases[] = {{2, 20.0}, {1, 30.0}, {3, 0.0}};  // restart, after, earlier
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cumSlot);
    ValueState s;
    s.cumAfterLast = 30.0;
    s.cumBeforeLast = 20.0;
    Values(74, nullptr, slots, {.startIndex = 2, .endIndex = 2, .cumSlot = c.cumSlot}, s);
    EXPECT_TRUE(s.bars.empty());
    EXPECT_EQ(s.cumAfterLast, c.cumAfterLast);
  }
}

TEST(MinTickToSecKWithoutDPAndLotSize, TakesPricesAndVolumesUnscaled) {
  const Buffer buffer(std::vector<Entry50>{{.firstSeq = 1, .lastSeq = 4, .open = 123456,
                                            .high = 123456, .low = 123456, .close = 123456,
                                            .volumeHigh = 3, .volumeLow = 2500, .flag = '0'}});
  std::uint32_t lastSeqOut = 0;
  const SharedBars bars = KUtil::MinTickToSecKWithoutDPAndLotSize(
      lastSeqOut, 50, buffer.data(), 2, 1, 0, 10000.0, MinuteSlots(5));
  ASSERT_EQ(bars.size(), 1u);
  ASSERT_TRUE(bars[0]);
  EXPECT_EQ(bars[0]->close, 123456.0);
  EXPECT_EQ(bars[0]->open, 123456.0);
  EXPECT_EQ(bars[0]->volume, 3.25);
  EXPECT_EQ(bars[0]->firstSeq, 1) << "no zero-based adjustment";
  EXPECT_EQ(bars[0]->lastSeq, 4);
  EXPECT_EQ(bars[0]->time, SlotStart(2));
  EXPECT_EQ(lastSeqOut, 4u);
}

// An index past 2^31 reads forward from the buffer start; the base is put
// that far in front of a real entry by integer arithmetic.
TEST(MinTickToSecK, IndexPast32BitsReadsTheEntryAtThatIndex) {
  if constexpr (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
  const Buffer buffer(74, Day({Trade(3, 10, 11, 9, 10.5, 100)}));
  const std::uint64_t index = std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 6;
  const auto base = reinterpret_cast<const unsigned char*>(
      reinterpret_cast<std::uintptr_t>(buffer.data()) - index * buffer_fixture::kEntrySize74);
  const Slots slots = MinuteSlots(4);
  std::uint32_t lastSeqOut = 0;
  const SharedBars bars =
      Shared(74, base, slots, {.startIndex = index, .endIndex = index + 1}, lastSeqOut);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(*bars[0], BarOf(Trade(3, 10, 11, 9, 10.5, 100), SlotStart(3)));

  ValueState s;
  Values(74, base, slots, {.startIndex = index, .endIndex = index + 1}, s);
  EXPECT_EQ(s.bars, std::vector<sec_K>{BarOf(Trade(3, 10, 11, 9, 10.5, 100), SlotStart(3))});
}

// Behaviour that both layouts promise alike.
template <int Code>
struct Layout {
  static constexpr int kCode = Code;
};
template <typename L>
class MinTickBothLayouts : public testing::Test {
 protected:
  static Buffer Write(const std::vector<Tick>& ticks) { return Buffer(L::kCode, ticks); }
};
using Layouts = testing::Types<Layout<50>, Layout<74>>;
TYPED_TEST_SUITE(MinTickBothLayouts, Layouts);

TYPED_TEST(MinTickBothLayouts, SharedFormPlacesBarsOnSlotsAndNullsForEmptyEntries) {
  const std::vector<Tick> ticks = Day({Trade(1, 10, 11, 9.5, 10.5, 100), kNoTrade,
                                       Trade(2, 10.5, 12, 10.25, 11.75, 250, '8')});
  const Buffer buffer = this->Write(ticks);
  const SharedBars bars = Shared(buffer, MinuteSlots(6), {.slotOffset = 3, .endIndex = 3, .lotSize = 2});
  ASSERT_EQ(bars.size(), 3u);
  ASSERT_TRUE(bars[0]);
  EXPECT_EQ(*bars[0], BarOf(ticks[0], SlotStart(3), 2));
  EXPECT_EQ(bars[1], nullptr);
  ASSERT_TRUE(bars[2]);
  EXPECT_EQ(*bars[2], BarOf(ticks[2], SlotStart(5), 2));
}

TYPED_TEST(MinTickBothLayouts, ValueFormTakesVolumesFromCumulativeDifferences) {
  std::vector<Tick> ticks = Day({Trade(1, 10, 11, 9.5, 10.5, 100), Trade(2, 10.5, 12, 10.25, 11.75, 250)});
  for (Tick& t : ticks) t.volume = 7;  // the value form never reads the slot volume
  const Buffer buffer = this->Write(ticks);
  ValueState s;
  Values(buffer, MinuteSlots(2), {.endIndex = 2, .lotSize = 2}, s);
  ASSERT_EQ(s.bars.size(), 2u);
  EXPECT_EQ(s.bars[0].volume, 200.0);
  EXPECT_EQ(s.bars[1].volume, 500.0);
  EXPECT_EQ(s.bars[1].time, SlotStart(1));
  EXPECT_EQ(s.cumBeforeLast, 100.0);
  EXPECT_EQ(s.cumAfterLast, 350.0);
}

TYPED_TEST(MinTickBothLayouts, SequenceNumbersAndLastSeqOut) {
  const struct {
    const char* name;
    std::int32_t firstSeq, lastSeq;
    bool zeroBased;
    std::int32_t wantFirst, wantLast;
    std::uint32_t wantLastSeqOut;
  } kCases[] = {
      {"zero-based lowers both", 1, 7, true, 0, 6, 7},
      {"as stored", 1, 7, false, 1, 7, 7},
      {"lastSeq 0 is not empty and leaves lastSeqOut", 5, 0, true, 4, 0, kUntouched},
      {"firstSeq 0 stays", 0, 3, true, 0, 2, 3},
      {"negative numbers stay", -4, -2, true, -4, -2, kUntouched},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Buffer buffer = this->Write(Day({{c.firstSeq, c.lastSeq, 10, 10, 10, 10, 5}}));
    const Call call{.endIndex = 1, .zeroBased = c.zeroBased};
    std::uint32_t lastSeqOut = kUntouched;
    const SharedBars shared = Shared(buffer.layoutCode(), buffer.data(), MinuteSlots(1), call, lastSeqOut);
    ASSERT_EQ(shared.size(), 1u);
    ASSERT_TRUE(shared[0]);
    EXPECT_EQ(shared[0]->firstSeq, c.wantFirst);
    EXPECT_EQ(shared[0]->lastSeq, c.wantLast);
    EXPECT_EQ(lastSeqOut, c.wantLastSeqOut);

    ValueState s;
    Values(buffer, MinuteSlots(1), call, s);
    ASSERT_EQ(s.bars.size(), 1u);
    EXPECT_EQ(s.bars[0].firstSeq, c.wantFirst);
    EXPECT_EQ(s.bars[0].lastSeq, c.wantLast);
    EXPECT_EQ(s.lastSeqOut, c.wantLastSeqOut);
  }
}

TYPED_TEST(MinTickBothLayouts, LastSeqOutKeepsTheLastPositiveOneRead) {
  const Buffer buffer = this->Write(Day({Trade(9, 10, 10, 10, 10, 1), {5, 0, 10, 10, 10, 10, 1}, kNoTrade}));
  std::uint32_t lastSeqOut = 0;
  Shared(buffer.layoutCode(), buffer.data(), MinuteSlots(3), {.endIndex = 3}, lastSeqOut);
  EXPECT_EQ(lastSeqOut, 9u);
  ValueState s;
  Values(buffer, MinuteSlots(3), {.endIndex = 3}, s);
  EXPECT_EQ(s.lastSeqOut, 9u);
}

// With 10 slots, entries 8 to 11: entries 10 and 11 lie beyond the list and
// fold into the bar of entry 9, which keeps slot 9's time, its open and its
// firstSeq; both forms give the same two bars.
TYPED_TEST(MinTickBothLayouts, EntriesBeyondTheSlotListFoldIntoTheLastBar) {
  std::vector<Tick> ticks(8, kNoTrade);
  ticks.push_back(Trade(80, 10, 11, 9.5, 10.5, 100));
  ticks.push_back({90, 91, 10.5, 11.5, 10.25, 11, 200, 0, '0'});
  ticks.push_back({92, 95, 11, 12.5, 10.75, 12, 300, 0, '8'});
  ticks.push_back({96, 93, 12, 12.25, 9.25, 9.75, 400, 0, '"'});  // flag 0x02
  ticks = Day(ticks);
  const Buffer buffer = this->Write(ticks);

  sec_K folded = BarOf(ticks[9], SlotStart(9));
  folded.close = 9.75;
  folded.high = 12.5;
  folded.low = 9.25;
  folded.volume = 900;
  folded.flags = KUtil::RealBarFlag | 0x18 | 0x02;
  folded.lastSeq = 95;
  const std::vector<sec_K> expected{BarOf(ticks[8], SlotStart(8)), folded};

  const Call call{.startIndex = 8, .endIndex = 12};
  EXPECT_EQ(Deref(Shared(buffer, MinuteSlots(10), call)), expected);
  ValueState s;
  s.cumAfterLast = 0;  // the cumulative volume before entry 8: no trade before it
  Values(buffer, MinuteSlots(10), {.startIndex = 8, .endIndex = 12, .cumSlot = 7}, s);
  EXPECT_EQ(s.bars, expected);
  EXPECT_EQ(s.lastSeqOut, 93u);
}

TYPED_TEST(MinTickBothLayouts, FirstEntryBeyondTheSlotListTakesTheLastSlot) {
  const std::vector<Tick> ticks = Day({kNoTrade, kNoTrade, kNoTrade, Trade(1, 10, 11, 9.5, 10.5, 100),
                                       Trade(2, 10.5, 12, 10.25, 11.75, 250)});
  const Buffer buffer = this->Write(ticks);
  sec_K folded = BarOf(ticks[3], SlotStart(1));
  folded.close = 11.75;
  folded.high = 12;
  folded.volume = 350;
  folded.lastSeq = 2;
  const Call call{.startIndex = 3, .endIndex = 5, .cumSlot = 2};
  EXPECT_EQ(Deref(Shared(buffer, MinuteSlots(2), call)), std::vector<sec_K>{folded});

  const struct {
    const char* name;
    std::vector<sec_K> callersBars;
    std::vector<sec_K> expected;
  } kCases[] = {
      {"no bar before", {}, {folded}},
      {"a default bar before is a placeholder", {sec_K{}}, {folded}},
      {"the caller's bar before is folded in", {BarOf(Trade(7, 9, 13, 8, 9.5, 1000), SlotStart(1))},
       {[&] {
         sec_K b = BarOf(Trade(7, 9, 13, 8, 9.5, 1000), SlotStart(1));
         b.close = 11.75;
         b.volume = 1350;
         b.lastSeq = 7;
         return b;
       }()}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ValueState s;
    s.bars = c.callersBars;
    Values(buffer, MinuteSlots(2), call, s);
    EXPECT_EQ(s.bars, c.expected);
  }
}

// The slot of entry i is slotOffset + i, wrapping in 64 bits in both forms
// as in the value form's cumulative set-up: an offset of 2^64 - 1 puts
// entries 1 and 2 on slots 0 and 1.
TYPED_TEST(MinTickBothLayouts, SlotIndexWrapsPast64Bits) {
  const std::vector<Tick> ticks =
      Day({kNoTrade, Trade(1, 10, 11, 9.5, 10.5, 100), Trade(2, 10.5, 12, 10.25, 11.75, 250)});
  const Buffer buffer = this->Write(ticks);
  const Call call{.slotOffset = std::numeric_limits<std::uint64_t>::max(), .startIndex = 1,
                  .endIndex = 3};
  EXPECT_EQ(Deref(Shared(buffer, MinuteSlots(3), call)),
            (std::vector<sec_K>{BarOf(ticks[1], SlotStart(0)), BarOf(ticks[2], SlotStart(1))}));
  ValueState s;
  Values(buffer, MinuteSlots(3), call, s);
  ASSERT_EQ(s.bars.size(), 2u);
  EXPECT_EQ(s.bars[0].time, SlotStart(0));
  EXPECT_EQ(s.bars[1].time, SlotStart(1));
}

// Shared form: the null of an empty entry beyond the list is a placeholder,
// so the next entry replaces it with the last slot's time instead of folding.
TYPED_TEST(MinTickBothLayouts, SharedNullBeyondTheSlotListIsReplaced) {
  std::vector<Tick> ticks(9, kNoTrade);
  ticks.push_back(Trade(1, 10, 11, 9.5, 10.5, 100));
  ticks.push_back(kNoTrade);
  ticks.push_back(Trade(2, 10.5, 12, 10.25, 11.75, 250));
  ticks = Day(ticks);
  const Buffer buffer = this->Write(ticks);
  EXPECT_EQ(Deref(Shared(buffer, MinuteSlots(10), {.startIndex = 9, .endIndex = 12})),
            (std::vector<sec_K>{BarOf(ticks[9], SlotStart(9)), BarOf(ticks[11], SlotStart(9))}));
}

TYPED_TEST(MinTickBothLayouts, FillBarsBeforeAnyTradeTakeTheFillPrice) {
  const Buffer buffer = this->Write(Day({kNoTrade, kNoTrade, Trade(1, 10, 11, 9.5, 10.5, 100)}));
  ValueState s;
  Values(buffer, MinuteSlots(3), {.endIndex = 3, .fillPrice = 9.75}, s);
  ASSERT_EQ(s.bars.size(), 3u);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(s.bars[k], FillAt(k, 9.75));
  }
  EXPECT_EQ(s.bars[2].volume, 100.0);
  EXPECT_EQ(s.lastSeqOut, 1u);
}

// The chaining of value-form calls over one trading day. The engine reads
// the buffer as it grows: a first call, a call that starts again at the last
// entry of the one before (its slot was still open), and a call that starts
// after it. Together they give the bars of one call over the finished day.
TYPED_TEST(MinTickBothLayouts, ChainedCallsOverOneDayAgreeWithOneCall) {
  const std::vector<Tick> finished = Day({Trade(1, 10, 11, 9.5, 10.5, 100), Trade(2, 10.5, 12, 10.25, 11.75, 250),
                                          kNoTrade, Trade(3, 11.75, 13, 11.5, 12.5, 400),
                                          Trade(4, 12.5, 12.75, 11, 11.25, 150), Trade(5, 11.25, 11.5, 10, 10.75, 50)});
  const Slots slots = MinuteSlots(6);
  ValueState whole;
  Values(this->Write(finished), slots, {.endIndex = 6, .fillPrice = 10}, whole);
  ASSERT_EQ(whole.bars.size(), 6u);

  // Entry 3 while its slot is still open: less volume, another close.
  std::vector<Tick> early(finished.begin(), finished.begin() + 4);
  early[3].close = 12.25;
  early[3].cumVolume -= 300;

  ValueState s;
  Values(this->Write(early), slots, {.endIndex = 4, .cumSlot = 0, .fillPrice = 10}, s);
  ASSERT_EQ(s.bars.size(), 4u);
  EXPECT_EQ(s.bars[3].volume, 100.0);
  EXPECT_EQ(s.cumBeforeLast, 350.0);
  EXPECT_EQ(s.cumAfterLast, 450.0);

  // Restart at entry 3 (cumSlot is its slot): counts from before it.
  s.bars.pop_back();
  const std::vector<Tick> later(finished.begin(), finished.begin() + 5);
  Values(this->Write(later), slots, {.startIndex = 3, .endIndex = 5, .cumSlot = 3, .fillPrice = 11.75}, s);
  EXPECT_EQ(s.cumBeforeLast, 750.0);
  EXPECT_EQ(s.cumAfterLast, 900.0);

  // Start after entry 4 (cumSlot is its slot): counts from after it.
  Values(this->Write(finished), slots, {.startIndex = 5, .endIndex = 6, .cumSlot = 4, .fillPrice = 11.25}, s);
  EXPECT_EQ(s.bars, whole.bars);
  EXPECT_EQ(s.cumBeforeLast, 900.0) << "a single entry leaves cumBeforeLast as set up";
  EXPECT_EQ(s.cumAfterLast, 950.0);
  EXPECT_EQ(s.lastSeqOut, 5u);

  // A call that starts before cumSlot counts from 0: its first bar holds the
  // whole cumulative volume so far.
  ValueState again = s;
  again.bars.clear();
  Values(this->Write(finished), slots, {.startIndex = 3, .endIndex = 4, .cumSlot = 5}, again);
  ASSERT_EQ(again.bars.size(), 1u);
  EXPECT_EQ(again.bars[0].volume, 750.0);
  EXPECT_EQ(again.cumBeforeLast, 900.0) << "a single entry leaves cumBeforeLast as it came";
  EXPECT_EQ(again.cumAfterLast, 750.0);
}

// Layout 74 moves the fill price to each close; layout 50 keeps fillPrice.
TEST(MinTickToSecK, FillPriceFollowsTheCloseInLayout74Only) {
  const std::vector<Tick> ticks = Day({Trade(1, 10, 11, 9.5, 10.5, 100), kNoTrade, kNoTrade});
  const struct {
    int layoutCode;
    double fill;
  } kCases[] = {{74, 10.5}, {50, 10.0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.layoutCode);
    ValueState s;
    Values(Buffer(c.layoutCode, ticks), MinuteSlots(3), {.endIndex = 3, .fillPrice = 10.0}, s);
    ASSERT_EQ(s.bars.size(), 3u);
    for (int k = 1; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(s.bars[k], FillAt(k, c.fill));
    }
    EXPECT_EQ(s.cumAfterLast, 100.0) << "empty entries leave the cumulative volume";
  }
}

// A fill bar beyond the slot list adds no volume, but its price becomes the
// close and takes part in the extremes of the bar it folds into.
TEST(MinTickToSecK, FillBarBeyondTheSlotListFoldsItsPrice) {
  const std::vector<Tick> ticks = Day({Trade(1, 10, 11, 9.5, 10.5, 100), Trade(2, 10.5, 12, 10.25, 11.75, 250), kNoTrade});
  ValueState s;
  Values(Buffer(50, ticks), MinuteSlots(2), {.endIndex = 3, .fillPrice = 12.5}, s);
  sec_K folded = BarOf(ticks[1], SlotStart(1));
  folded.close = 12.5;
  folded.high = 12.5;
  EXPECT_EQ(s.bars, (std::vector<sec_K>{BarOf(ticks[0], SlotStart(0)), folded}));
}

}  // namespace
