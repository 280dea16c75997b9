// FilterFakedBar, both forms, over generated series of several trading days.
// Each bar with flag 0x10 starts an output bar; what the output holds follows
// from a walk over the input: a copy of the start bar, 0x01 added for 0x08,
// 0x02 or 0x04 added only from the faked bars it covers, and, with minIndex,
// only the bars that start at or after it or that a change of day closes.
// The two forms must agree bar for bar and the output must never share an
// input record.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "voKUtil/TickBuffer.h"

namespace {

using fuzzsupport::SameBar;

bool Has(std::int32_t flags, std::int32_t bit) { return (flags & bit) != 0; }

// One expected output bar: its start bar and why it was closed.
struct Expected {
  sec_K bar;
  std::size_t start;
  bool closedByNewDay;
};

// The output bars for minIndex 0, each with the index of its start bar.
std::vector<Expected> Walk(const std::vector<sec_K>& bars) {
  std::vector<Expected> out;
  bool open = false;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const sec_K& b = bars[i];
    if (i > 0 && b.time.tradeDate != bars[i - 1].time.tradeDate && open) {
      out.back().closedByNewDay = true;
      open = false;
    }
    if (Has(b.flags, KUtil::RealBarFlag)) {
      Expected e{b, i, false};
      if (Has(b.flags, 0x08) && !Has(b.flags, 0x01)) e.bar.flags |= 0x01;
      out.push_back(e);
      open = true;
    } else if (open && Has(b.flags, 0x02)) {
      out.back().bar.flags |= 0x02;
    } else if (open && Has(b.flags, 0x04)) {
      out.back().bar.flags |= 0x04;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  constexpr std::int32_t kUsualFlags[] = {0x10, 0x00, 0x02, 0x04, 0x06, 0x18, 0x19, 0x12, 0x08};
  std::vector<sec_K> bars(in.ConsumeIntegralInRange<std::size_t>(0, 150));
  std::uint32_t day = 20240603;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    sec_K& b = bars[i];
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) ++day;
    b.time = sec_time{day, day, static_cast<std::uint32_t>(93000 + i)};
    b.flags =
        in.ConsumeIntegralInRange<int>(0, 7) == 0
            ? in.ConsumeIntegral<std::int32_t>()
            : kUsualFlags[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kUsualFlags) - 1)];
    b.volume = in.ConsumeIntegralInRange<int>(0, 1000);
    b.open = in.ConsumeIntegralInRange<int>(1, 400) / 4.0;
    b.close = in.ConsumeIntegralInRange<int>(1, 400) / 4.0;
    b.high = in.ConsumeIntegralInRange<int>(1, 400) / 4.0;
    b.low = in.ConsumeIntegralInRange<int>(1, 400) / 4.0;
    b.firstSeq = static_cast<std::int32_t>(2 * i);
    b.lastSeq = static_cast<std::int32_t>(2 * i + 1);
  }
  const int minIndex = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? 0
                       : in.ConsumeBool()
                           ? in.ConsumeIntegral<int>()
                           : in.ConsumeIntegralInRange<int>(-3, static_cast<int>(bars.size()) + 3);

  std::vector<std::shared_ptr<const sec_K>> shared;
  for (const sec_K& b : bars) shared.push_back(std::make_shared<const sec_K>(b));
  const std::vector<sec_K> values = KUtil::FilterFakedBar(bars, minIndex);
  const std::vector<std::shared_ptr<const sec_K>> copies = KUtil::FilterFakedBar(shared, minIndex);

  std::vector<Expected> expected;
  for (const Expected& e : Walk(bars)) {
    if (e.closedByNewDay || static_cast<std::int64_t>(e.start) >= minIndex) expected.push_back(e);
  }
  FUZZ_CHECK(values.size() == expected.size() && copies.size() == expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    FUZZ_CHECK(SameBar(values[k], expected[k].bar));
    FUZZ_CHECK(copies[k] != nullptr && SameBar(*copies[k], expected[k].bar));
    FUZZ_CHECK(copies[k] != shared[expected[k].start]);
  }

  // Null elements of the shared form pass unseen; without minIndex the
  // result is that of the series without them.
  if (minIndex == 0 && !shared.empty()) {
    std::vector<std::shared_ptr<const sec_K>> withNulls;
    for (const auto& b : shared) {
      if (in.ConsumeIntegralInRange<int>(0, 5) == 0) withNulls.push_back(nullptr);
      withNulls.push_back(b);
    }
    const auto filtered = KUtil::FilterFakedBar(withNulls, 0);
    FUZZ_CHECK(filtered.size() == expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
      FUZZ_CHECK(SameBar(*filtered[k], expected[k].bar));
  }
  return 0;
}
