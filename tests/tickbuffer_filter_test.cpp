// The faked-bar filter, the same rules over values and over shared pointers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/buffer_entries.h"
#include "voKUtil/KUtil.h"

namespace {

// Runs one table of cases through both overloads of the filter. Each form's Filter takes and
// returns plain bars, so the typed test can compare results by value whichever overload ran. The
// table covers which bars survive, which flag bits pass from dropped bars to the open one, and how
// day changes and minIndex affect output. A separate test covers null elements, which only the
// shared form can hold.
constexpr std::uint32_t kDay1 = 20240314;
constexpr std::uint32_t kDay2 = 20240315;
constexpr std::int32_t kReal = KUtil::RealBarFlag;

// Bar i of a series: its prices and sequence numbers tell it apart.
sec_K Bar(int i, std::int32_t flags, std::uint32_t tradeDate = kDay1) {
  sec_K b;
  // The time advances one minute per i with no carry into the hour, so i must stay below 30: 3
  // gives 93300, but 30 would give 96000.
  b.time = {tradeDate, tradeDate, static_cast<std::uint32_t>(93000 + 100 * i)};
  b.volume = 10.0 * i;
  b.close = b.open = b.high = b.low = 100.0 + i;
  b.flags = flags;
  b.firstSeq = b.lastSeq = i;
  return b;
}

struct ValueForm {
  static std::vector<sec_K> Filter(const std::vector<sec_K>& bars, int minIndex) {
    return KUtil::FilterFakedBar(bars, minIndex);
  }
};

// Copies the bars into shared records, filters those and copies the results back out. On the way
// it checks what a comparison by value can't show: no result is null or points to an input record.
struct SharedForm {
  static std::vector<sec_K> Filter(const std::vector<sec_K>& bars, int minIndex) {
    std::vector<std::shared_ptr<const sec_K>> in;
    for (const sec_K& b : bars) in.push_back(std::make_shared<const sec_K>(b));
    std::vector<sec_K> out;
    for (const auto& p : KUtil::FilterFakedBar(in, minIndex)) {
      EXPECT_NE(p, nullptr);
      // EXPECT_NE doesn't stop the test, so a null has to be skipped before the dereference below.
      if (!p) continue;
      for (const auto& q : in) EXPECT_NE(p, q) << "the result shares an input record";
      out.push_back(*p);
    }
    return out;
  }
};

template <typename Form>
class FilterFakedBarBothForms : public testing::Test {};
using Forms = testing::Types<ValueForm, SharedForm>;
TYPED_TEST_SUITE(FilterFakedBarBothForms, Forms);

TYPED_TEST(FilterFakedBarBothForms, KeepsRealBarsWithTheBitsPassedOn) {
  struct Out {
    int index;            // input bar the output bar is a copy of
    std::int32_t flags;   // its flags on output
  };
  // In the second case bar 0 opens, bar 1 is dropped without a mark, bar 2 adds 0x02 to bar 0, and
  // bar 3 flushes it and starts with its own flags. A single 0x06 passes on only 0x02, while 0x04
  // and 0x02 on separate bars add up to 0x06.
  const struct {
    const char* name;
    std::vector<sec_K> bars;
    int minIndex;
    std::vector<Out> expected;
  } kCases[] = {
      {"empty input", {}, 0, {}},
      {"0x02 passed on, next start bar starts anew",
       {Bar(0, kReal), Bar(1, 0x00), Bar(2, 0x02), Bar(3, kReal)}, 0, {{0, kReal | 0x02}, {3, kReal}}},
      {"0x02 wins over 0x04 on one bar", {Bar(0, kReal), Bar(1, 0x06)}, 0, {{0, kReal | 0x02}}},
      {"0x04 alone is passed on", {Bar(0, kReal), Bar(1, 0x04)}, 0, {{0, kReal | 0x04}}},
      {"both passed on by two bars", {Bar(0, kReal), Bar(1, 0x04), Bar(2, 0x02)}, 0, {{0, kReal | 0x06}}},
      {"a faked bar before any start bar marks nothing", {Bar(0, 0x02), Bar(1, kReal)}, 0,
       {{1, kReal}}},
      {"0x08 without 0x01 gains 0x01", {Bar(0, 0x18)}, 0, {{0, 0x19}}},
      {"0x08 with 0x01 stays", {Bar(0, 0x19)}, 0, {{0, 0x19}}},
      {"a start bar keeps its own 0x02", {Bar(0, kReal | 0x02), Bar(1, kReal)}, 0, {{0, kReal | 0x02}, {1, kReal}}},
      {"all bits set is a start bar", {Bar(0, -1)}, 0, {{0, -1}}},
      {"no real bar at all", {Bar(0, 0x00), Bar(1, 0x02), Bar(2, 0x0C), Bar(3, -160)}, 0, {}},
      {"a change of day flushes the open bar",
       {Bar(0, kReal, kDay1), Bar(1, 0x00, kDay1), Bar(2, 0x02, kDay2), Bar(3, kReal, kDay2)}, 0,
       {{0, kReal}, {3, kReal}}},
      {"a faked bar after a change of day has no open bar",
       {Bar(0, kReal, kDay1), Bar(1, 0x04, kDay2)}, 0, {{0, kReal}}},
      {"minIndex holds back the bars that start below it",
       {Bar(0, kReal), Bar(1, kReal), Bar(2, kReal), Bar(3, kReal)}, 2, {{2, kReal}, {3, kReal}}},
      {"minIndex holds back a bar with bits passed on",
       {Bar(0, kReal), Bar(1, 0x02), Bar(2, kReal), Bar(3, 0x04)}, 2, {{2, kReal | 0x04}}},
      {"a change of day outputs whatever minIndex says",
       {Bar(0, kReal, kDay1), Bar(1, kReal, kDay2)}, 2, {{0, kReal}}},
      {"a negative minIndex holds back nothing", {Bar(0, kReal), Bar(1, kReal)}, -1,
       {{0, kReal}, {1, kReal}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<sec_K> expected;
    for (const Out& o : c.expected) {
      // Only the flags differ from the input bar, so prices, volume or sequence numbers merged in
      // from a dropped bar would be a mismatch.
      sec_K b = c.bars[o.index];
      b.flags = o.flags;
      expected.push_back(b);
    }
    EXPECT_EQ(TypeParam::Filter(c.bars, c.minIndex), expected);
  }
}

// Null elements are skipped; they neither open, mark nor flush a bar, and
// minIndex still counts positions of the input.
TEST(FilterFakedBar, SharedFormSkipsNullElements) {
  auto p = [](const sec_K& b) { return std::make_shared<const sec_K>(b); };
  // The 0x02 of bar 3 must reach bar 1 across the null between them.
  const std::vector<std::shared_ptr<const sec_K>> in{nullptr, p(Bar(1, kReal)), nullptr,
                                                     p(Bar(3, 0x02)), nullptr};
  const auto out = KUtil::FilterFakedBar(in, 0);
  ASSERT_EQ(out.size(), 1u);
  sec_K want = Bar(1, kReal | 0x02);
  EXPECT_EQ(*out[0], want);

  // The null holds position 1, so bar 2 sits at index 2 and passes minIndex 2. If nulls weren't
  // counted, it would be at 1 and held back like bar 0.
  const std::vector<std::shared_ptr<const sec_K>> counted{p(Bar(0, kReal)), nullptr,
                                                          p(Bar(2, kReal))};
  const auto kept = KUtil::FilterFakedBar(counted, 2);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(*kept[0], Bar(2, kReal));

  EXPECT_TRUE(KUtil::FilterFakedBar(std::vector<std::shared_ptr<const sec_K>>{nullptr}, 0).empty());
}

}  // namespace
