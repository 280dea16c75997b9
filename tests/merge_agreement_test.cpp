// Agreement of the merge family over many generated inputs: value and shared
// forms, every MergeSize with its Merge, MergeSize2 and MergePartial with the
// full merges where they must agree and where they must differ. Each case is
// generated from its own seed, printed on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "merge/merge_rules.h"
#include "merge/slot_bars.h"
#include "support/merge_fixtures.h"
#include "support/merge_generators.h"

namespace {

using merge_test::MergeGenerator;
using merge_test::Records;
using merge_test::SamePointers;
using merge_test::SameRecords;
using merge_test::Shared;

constexpr std::uint32_t kBaseSeed = 20240315;
constexpr int kCases = 3000;

// Counts how often each named situation came up, so that a generator that
// stops reaching one makes the test fail instead of passing vacuously.
class Coverage {
 public:
  void Saw(const std::string& what) { ++seen_[what]; }
  void ExpectSeen(const std::vector<std::string>& whats) const {
    for (const auto& what : whats) {
      const auto it = seen_.find(what);
      EXPECT_TRUE(it != seen_.end() && it->second > 0) << "never generated: " << what;
    }
  }

 private:
  std::map<std::string, int> seen_;
};

// What a day merge did, read off its result.
std::string Outcome(std::size_t n, std::size_t length, std::size_t firstChanged) {
  if (n == 0) return length == 0 ? "empty result" : "taken into empty";
  if (length == n + 1) return "appended";
  return firstChanged == n ? "kept" : "folded";
}

// Runs `body` on kCases generators, each from its own seed, which a failure
// prints. An ASSERT in `body` ends that case only.
template <typename Body>
void ForEachSeed(Body body) {
  for (int i = 0; i < kCases; ++i) {
    const std::uint32_t seed = kBaseSeed + static_cast<std::uint32_t>(i);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    MergeGenerator gen(seed);
    body(gen);
  }
}

template <typename T>
std::vector<T> Slice(const std::vector<T>& v, std::size_t from, std::size_t to) {
  return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(from),
                        v.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(DayMergeAgreement, ValueAndSharedFormsAndMergeSizeAgree) {
  Coverage coverage;
  ForEachSeed([&](MergeGenerator& gen) {
    const FrequencyType freq = gen.Frequency();
    const std::vector<day_K> stored = gen.DayBars(4);
    const day_K newBar = gen.DayBar();
    const auto [dbDate, rtkDate] = gen.Seam();

    const auto value = KUtil::Merge(freq, stored, dbDate, newBar, rtkDate);
    const Shared<day_K> sharedStored = merge_test::Share(stored);
    const auto sharedNew = std::make_shared<const day_K>(newBar);
    const auto shared = KUtil::Merge(freq, sharedStored, dbDate, sharedNew, rtkDate);
    coverage.Saw(Outcome(stored.size(), value.first.size(), value.second));

    ASSERT_TRUE(SameRecords(Records(shared.first), value.first));
    EXPECT_EQ(shared.second, value.second);
    EXPECT_EQ(KUtil::MergeSize(freq, sharedStored, dbDate, sharedNew, rtkDate), value.first.size());
    // Copy on write: the unchanged prefix is shared, the rest is new, and
    // the inputs keep their records.
    EXPECT_TRUE(SamePointers(shared.first, 0, sharedStored, shared.second));
    for (std::size_t k = shared.second; k < shared.first.size(); ++k) {
      EXPECT_TRUE(merge_test::IsNewRecord(shared.first, k, {&sharedStored}));
      EXPECT_NE(shared.first[k], sharedNew);
    }
    EXPECT_TRUE(SameRecords(Records(sharedStored), stored));

    // The vector overload merges its first bar as the one-bar merge does, but
    // has no empty-bar test and ignores the other bars.
    const std::vector<day_K> newBars{newBar, gen.DayBar()};
    const auto many = KUtil::Merge(freq, stored, dbDate, newBars, rtkDate);
    EXPECT_EQ(KUtil::MergeSize(freq, stored, dbDate, newBars, rtkDate), many.first.size());
    if (stored.empty()) {
      EXPECT_TRUE(SameRecords(many.first, newBars));
      EXPECT_EQ(many.second, 0u);
    } else {
      const auto first = KUtil::Merge(freq, stored, dbDate, std::vector<day_K>{newBar}, rtkDate);
      EXPECT_TRUE(SameRecords(many.first, first.first));
      EXPECT_EQ(many.second, first.second);
      if (!KUtil::detail::IsEmptyBar(newBar)) {
        EXPECT_TRUE(SameRecords(many.first, value.first));
        EXPECT_EQ(many.second, value.second);
      } else if (many.first.size() != value.first.size() || many.second != value.second) {
        coverage.Saw("empty first bar merged by the vector overload only");
      }
    }
  });
  coverage.ExpectSeen({"empty result", "taken into empty", "appended", "kept", "folded",
                       "empty first bar merged by the vector overload only"});
}

// MergeSize2 forecasts from the first new bar: exactly the one-bar merge for
// one new bar, except that it has no empty-bar test and that an empty stored
// series under the skip test gives (0, 0); every new bar counts with the first.
TEST(DayMergeAgreement, MergeSize2ForecastsTheOneBarMerge) {
  Coverage coverage;
  ForEachSeed([&](MergeGenerator& gen) {
    const FrequencyType freq = gen.Frequency();
    const Shared<day_K> stored = merge_test::Share(gen.DayBars(4));
    const Shared<day_K> newBars = merge_test::Share(gen.DayBars(3));
    const auto [dbDate, rtkDate] = gen.Seam();
    const std::size_t n = stored.size();
    const std::size_t m = newBars.size();
    const auto forecast = KUtil::MergeSize2(freq, stored, dbDate, newBars, rtkDate);

    if (m == 0) {
      EXPECT_EQ(forecast, std::make_pair(n, n));
      return;
    }
    // The merge of the first bar with the empty-bar test taken out: an empty
    // bar given a volume keeps its date, so it meets the same period test.
    day_K first = *newBars.front();
    if (KUtil::detail::IsEmptyBar(first)) first.volume = 0.0;
    const auto merged = KUtil::Merge(freq, stored, dbDate, std::make_shared<const day_K>(first), rtkDate);
    const bool skip = KUtil::IsDBIncludeRTK(dbDate, rtkDate);
    std::pair<std::size_t, std::size_t> expected{merged.first.size(), merged.second};
    if (n == 0) {
      expected = skip ? std::make_pair(std::size_t{0}, std::size_t{0}) : std::make_pair(m, std::size_t{0});
    } else if (merged.first.size() == n + 1) {
      expected.first = n + m;  // all new bars counted as appended
    }
    EXPECT_EQ(forecast, expected);

    // Where the stated differences apply, the forecast really differs from
    // the one-bar merge of the bar as given.
    const auto asGiven = KUtil::Merge(freq, stored, dbDate, newBars.front(), rtkDate);
    const std::pair<std::size_t, std::size_t> mergedPair{asGiven.first.size(), asGiven.second};
    if (m == 1 && !KUtil::detail::IsEmptyBar(*newBars.front()) && !(n == 0 && skip)) {
      EXPECT_EQ(forecast, mergedPair);
      coverage.Saw("agrees");
    }
    if (n == 0 && skip && !KUtil::detail::IsEmptyBar(*newBars.front())) {
      EXPECT_NE(forecast, mergedPair);
      coverage.Saw("empty stored under the skip test");
    }
    if (n > 0 && !skip && KUtil::detail::IsEmptyBar(*newBars.front())) {
      EXPECT_NE(forecast, mergedPair);
      coverage.Saw("empty first bar");
    }
  });
  coverage.ExpectSeen({"agrees", "empty stored under the skip test", "empty first bar"});
}

// A full window of MergePartial is the vector merge of its first bar; for an
// empty stored series it is the period bar, or nothing under the skip test.
// Any other window equals the full window of its stored slice, with the
// period bar only when the window reaches past the stored series.
TEST(DayMergeAgreement, MergePartialIsTheMergeOfItsWindow) {
  Coverage coverage;
  ForEachSeed([&](MergeGenerator& gen) {
    const FrequencyType freq = gen.Frequency();
    const std::vector<day_K> storedValues = gen.DayBars(5);
    const std::vector<day_K> newValues = gen.DayBars(2);
    const Shared<day_K> stored = merge_test::Share(storedValues);
    const Shared<day_K> newBars = merge_test::Share(newValues);
    const auto [dbDate, rtkDate] = gen.Seam();
    const int n = static_cast<int>(stored.size());
    const bool skip = KUtil::IsDBIncludeRTK(dbDate, rtkDate);

    const auto full = KUtil::MergePartial(freq, stored, dbDate, newBars, rtkDate, -1, n + 2);
    if (n > 0) {
      const auto merged = KUtil::Merge(freq, storedValues, dbDate, newValues, rtkDate);
      EXPECT_TRUE(SameRecords(Records(full.first), merged.first));
      EXPECT_EQ(full.second, merged.second);
      EXPECT_TRUE(SamePointers(full.first, 0, stored, full.second));
    } else if (newValues.empty() || skip) {
      EXPECT_TRUE(full.first.empty());
    } else {
      EXPECT_TRUE(SameRecords(Records(full.first), {KUtil::detail::ToPeriodBar(freq, newValues[0])}));
      EXPECT_EQ(full.second, 0u);
      coverage.Saw("period bar into empty");
    }
    if (n == 0 && !newValues.empty()) {
      // Unlike Merge: the skip test applies and the bar takes its period date.
      const auto merged = KUtil::Merge(freq, stored, dbDate, newBars.front(), rtkDate);
      if (!KUtil::detail::IsEmptyBar(newValues[0]) &&
          (skip || KUtil::detail::PeriodDate(freq, newValues[0].date) != newValues[0].date)) {
        EXPECT_FALSE(SameRecords(Records(full.first), Records(merged.first)));
        coverage.Saw("differs from Merge for empty stored");
      }
    }

    const auto [start, end] = gen.Window(n);
    try {
      const auto window = KUtil::MergePartial(freq, stored, dbDate, newBars, rtkDate, start, end);
      const int lo = std::clamp(start, 0, n);
      const int hi = std::clamp(end, lo, n);
      const Shared<day_K> slice = Slice(stored, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi));
      const int reach = static_cast<int>(slice.size()) + (end > n ? 1 : 0);
      const auto expected = KUtil::MergePartial(freq, slice, dbDate, newBars, rtkDate, 0, reach);
      EXPECT_TRUE(SameRecords(Records(window.first), Records(expected.first)));
      EXPECT_EQ(window.second, expected.second);
      EXPECT_TRUE(SamePointers(window.first, 0, slice, window.second));
      coverage.Saw(end > n ? "window past the end" : "window inside");
    } catch (const std::length_error&) {
      EXPECT_LT(end, std::max(start, 0)) << "window [" << start << ", " << end << ")";
      coverage.Saw("rejected");
    }
  });
  coverage.ExpectSeen({"period bar into empty", "differs from Merge for empty stored",
                       "window past the end", "window inside", "rejected"});
}

// The intraday merges over every record type: value and shared forms agree,
// MergeSize is the length of Merge, and the shared result is made of the
// input pointers.
template <typename T>
class SeriesMergeAgreement : public testing::Test {};
using SeriesTypes = testing::Types<sec_K, tick_K, sec_TA>;
TYPED_TEST_SUITE(SeriesMergeAgreement, SeriesTypes);

TYPED_TEST(SeriesMergeAgreement, FormsAndMergeSizeAgree) {
  ForEachSeed([&](MergeGenerator& gen) {
    const FrequencyType freq = gen.Frequency();
    const std::vector<TypeParam> stored = gen.Numbered<TypeParam>(4);
    const std::vector<TypeParam> newBars = gen.Numbered<TypeParam>(3);
    const auto [dbDate, rtkDate] = gen.Seam();

    const auto value = KUtil::Merge(freq, stored, dbDate, newBars, rtkDate);
    const Shared<TypeParam> sharedStored = merge_test::Share(stored);
    const Shared<TypeParam> sharedNew = merge_test::Share(newBars);
    const auto shared = KUtil::Merge(freq, sharedStored, dbDate, sharedNew, rtkDate);
    ASSERT_TRUE(SameRecords(Records(shared.first), value.first));
    EXPECT_EQ(shared.second, value.second);
    EXPECT_EQ(KUtil::MergeSize(freq, stored, dbDate, newBars, rtkDate), value.first.size());
    EXPECT_EQ(KUtil::MergeSize(freq, sharedStored, dbDate, sharedNew, rtkDate), value.first.size());
    // The series is the stored records, then possibly the new ones.
    const bool takesStored = !stored.empty();
    if (takesStored) {
      EXPECT_TRUE(SamePointers(shared.first, 0, sharedStored));
    }
    const std::size_t rest = shared.first.size() - (takesStored ? stored.size() : 0);
    EXPECT_TRUE(rest == 0 || rest == newBars.size());
    EXPECT_TRUE(SamePointers(shared.first, takesStored ? stored.size() : 0, sharedNew, rest));
  });
}

// MergeSize2 and MergePartial of second bars agree with Merge except for an
// empty stored series under the skip test; a window is the slice of the full
// window.
TEST(SecMergeAgreement, MergeSize2AndMergePartialAgreeWithMerge) {
  Coverage coverage;
  ForEachSeed([&](MergeGenerator& gen) {
    const FrequencyType freq = gen.Frequency();
    const Shared<sec_K> stored = merge_test::Share(gen.Numbered<sec_K>(4));
    const Shared<sec_K> newBars = merge_test::Share(gen.Numbered<sec_K>(3));
    const auto [dbDate, rtkDate] = gen.Seam();
    const int n = static_cast<int>(stored.size());
    const int m = static_cast<int>(newBars.size());
    const bool exception = n == 0 && KUtil::IsDBIncludeRTK(dbDate, rtkDate);

    const auto merged = KUtil::Merge(freq, stored, dbDate, newBars, rtkDate);
    const std::pair<std::size_t, std::size_t> mergedPair{merged.first.size(), merged.second};
    const auto forecast = KUtil::MergeSize2(freq, stored, dbDate, newBars, rtkDate);
    const auto full = KUtil::MergePartial(freq, stored, dbDate, newBars, rtkDate, -2, n + m + 1);
    if (exception) {
      EXPECT_EQ(forecast, std::make_pair(std::size_t{0}, std::size_t{0}));
      EXPECT_TRUE(full.first.empty());
      EXPECT_EQ(full.second, 0u);
      if (m > 0) coverage.Saw("empty stored under the skip test");
    } else {
      EXPECT_EQ(forecast, mergedPair);
      EXPECT_EQ(full.first, merged.first);
      EXPECT_EQ(full.second, merged.second);
      coverage.Saw("agrees");
    }

    const auto [start, end] = gen.Window(n + m);
    try {
      const auto window = KUtil::MergePartial(freq, stored, dbDate, newBars, rtkDate, start, end);
      const int total = static_cast<int>(full.first.size());
      const int lo = std::clamp(start, 0, total);
      const int hi = std::clamp(end, lo, total);
      EXPECT_EQ(window.first, Slice(full.first, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)));
      EXPECT_EQ(window.second, static_cast<std::size_t>(std::clamp(std::min(hi, n) - lo, 0, n)));
      coverage.Saw("window");
    } catch (const std::length_error&) {
      EXPECT_LT(end, std::max(start, 0)) << "window [" << start << ", " << end << ")";
      coverage.Saw("rejected");
    }
  });
  coverage.ExpectSeen({"empty stored under the skip test", "agrees", "window", "rejected"});
}

// Daily values follow the day-bar plan: with foldMode 2 a day_TA series is the
// (date, volume) of the day-bar merge; with 1 the dates and firstChanged are
// the same; any other foldMode keeps the series where the day merge folds.
TEST(DailyValueAgreement, FollowsTheDayBarMerge) {
  Coverage coverage;
  ForEachSeed([&](MergeGenerator& gen) {
    const FrequencyType freq = gen.Frequency();
    const std::vector<day_K> bars = gen.DayBars(4);
    const day_K newBar = gen.DayBar();
    const auto [dbDate, rtkDate] = gen.Seam();
    const auto foldMode = static_cast<std::int16_t>(gen.Uniform(-1, 3));

    std::vector<day_TA> ta;
    std::vector<day_SPJ> spj;
    for (const day_K& b : bars) {
      ta.push_back(day_TA{b.date, b.volume});
      spj.push_back(day_SPJ{b.date, b.volume, std::to_string(b.date)});
    }
    const day_TA newTA{newBar.date, newBar.volume};
    const day_SPJ newSPJ{newBar.date, newBar.volume, "new"};
    const auto days = KUtil::Merge(freq, bars, dbDate, std::vector<day_K>{newBar}, rtkDate);
    const auto taMerged = KUtil::Merge(freq, ta, dbDate, foldMode, newTA, rtkDate);
    const auto spjMerged = KUtil::Merge(freq, spj, dbDate, foldMode, newSPJ, rtkDate);
    const std::string outcome = Outcome(bars.size(), days.first.size(), days.second);
    coverage.Saw(outcome + (outcome == "folded" ? " mode " + std::to_string(foldMode) : ""));

    EXPECT_EQ(KUtil::MergeSize(freq, ta, dbDate, foldMode, newTA, rtkDate), taMerged.first.size());
    EXPECT_EQ(KUtil::MergeSize(freq, spj, dbDate, foldMode, newSPJ, rtkDate), spjMerged.first.size());
    EXPECT_EQ(taMerged.first.size(), days.first.size());
    ASSERT_EQ(spjMerged.first.size(), taMerged.first.size());
    EXPECT_EQ(spjMerged.second, taMerged.second);
    for (std::size_t k = 0; k < taMerged.first.size(); ++k) {
      EXPECT_EQ(merge_test::Differences(day_TA{spjMerged.first[k].date, spjMerged.first[k].value},
                                        taMerged.first[k]), "") << "element " << k;
    }
    if (outcome == "folded" && foldMode != 1 && foldMode != 2) {
      EXPECT_EQ(taMerged.second, KUtil::InvalidValue);
      EXPECT_TRUE(SameRecords(taMerged.first, ta));
      EXPECT_TRUE(SameRecords(spjMerged.first, spj));
      return;
    }
    EXPECT_EQ(taMerged.second, days.second);
    for (std::size_t k = 0; k < taMerged.first.size(); ++k) {
      EXPECT_EQ(taMerged.first[k].date, days.first[k].date) << "element " << k;
      if (foldMode == 2 || outcome != "folded") {
        EXPECT_TRUE(merge_test::SameDouble(taMerged.first[k].value, days.first[k].volume)) << "element " << k;
      }
    }
  });
  coverage.ExpectSeen({"taken into empty", "appended", "kept", "folded mode 1", "folded mode 2",
                       "folded mode 0", "folded mode 3", "folded mode -1"});
}

// Second bars on a slot list: each bar belongs to the first slot (from
// startSlot on) that ends after it; the entries run to the slot of the last
// bar, or to the last slot when a bar lies beyond it.
TEST(HighFreqAgreement, EachBarLandsInTheFirstSlotThatEndsAfterIt) {
  Coverage coverage;
  const auto hhmmss = [](int seconds) {
    return static_cast<std::uint32_t>(seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60);
  };
  ForEachSeed([&](MergeGenerator& gen) {
    // Slots of 60 seconds from 09:30, with gaps now and then.
    std::vector<std::pair<sec_time, sec_time>> slots;
    std::vector<std::pair<int, int>> spans;
    int t = 9 * 3600 + 30 * 60;
    const int slotCount = gen.Uniform(1, 6);
    for (int s = 0; s < slotCount; ++s) {
      if (gen.Chance(25)) t += gen.Uniform(1, 90);
      spans.emplace_back(t, t + 60);
      slots.emplace_back(merge_test::At(hhmmss(t)), merge_test::At(hhmmss(t + 60)));
      t += 60;
    }
    // Bars in time order, some on slot boundaries, some null.
    std::vector<int> times;
    const int barCount = gen.Uniform(0, 10);
    for (int b = 0; b < barCount; ++b) {
      const auto& span = spans[static_cast<std::size_t>(gen.Uniform(0, slotCount - 1))];
      times.push_back(gen.Chance(20) ? (gen.Chance(50) ? span.first : span.second)
                                     : gen.Uniform(span.first - 40, span.second + 40));
    }
    std::sort(times.begin(), times.end());
    Shared<sec_K> bars;
    for (const int time : times) {
      if (gen.Chance(10)) bars.push_back(nullptr);
      sec_K bar = merge_test::SecBar({.time = hhmmss(time), .volume = 1.0 * gen.Uniform(0, 9),
                                      .close = 1.0 * gen.Uniform(1, 9), .open = 1.0 * gen.Uniform(1, 9),
                                      .high = 1.0 * gen.Uniform(1, 9), .low = 1.0 * gen.Uniform(1, 9),
                                      .flags = gen.Chance(60) ? KUtil::RealBarFlag : gen.Uniform(0, 15),
                                      .firstSeq = gen.Uniform(-1, 20), .lastSeq = gen.Uniform(-1, 20)});
      bars.push_back(std::make_shared<const sec_K>(bar));
    }
    const std::size_t startSlot = static_cast<std::size_t>(gen.Uniform(0, slotCount));

    // Expected: the bars of each slot, assigned one by one.
    std::vector<Shared<sec_K>> groups(slots.size());
    std::size_t lastUsed = 0;
    bool any = false;
    bool beyond = false;
    for (const auto& bar : bars) {
      if (bar == nullptr || startSlot >= slots.size() || bar->time < slots[startSlot].first) continue;
      std::size_t s = startSlot;
      while (s < slots.size() && !(bar->time < slots[s].second)) ++s;
      if (s == slots.size()) {
        beyond = true;
        continue;
      }
      groups[s].push_back(bar);
      lastUsed = s;
      any = true;
    }
    const std::size_t entryCount = beyond ? slots.size() - startSlot : any ? lastUsed - startSlot + 1 : 0;

    const auto [entries, lastSlot] = KUtil::MergeHighFreqSecK(bars, slots, startSlot);
    ASSERT_EQ(entries.size(), entryCount);
    EXPECT_EQ(lastSlot, entryCount > 0 ? startSlot + entryCount - 1 : 0);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "entry " << k);
      const Shared<sec_K>& group = groups[startSlot + k];
      const auto expected = KUtil::detail::CombineSlotBars(group.cbegin(), group.cend());
      ASSERT_EQ(entries[k] == nullptr, expected == nullptr);
      if (expected == nullptr) {
        coverage.Saw("null entry");
        continue;
      }
      expected->time = slots[startSlot + k].first;
      EXPECT_EQ(merge_test::Differences(*entries[k], *expected), "");
      EXPECT_TRUE(merge_test::IsNewRecord(entries, k, {&bars}));
      coverage.Saw(group.size() > 1 ? "combined" : "single");
    }
    coverage.Saw(beyond ? "bar beyond the slots" : entryCount > 0 ? "entries" : "no entries");
  });
  coverage.ExpectSeen({"null entry", "combined", "single", "bar beyond the slots", "entries", "no entries"});
}

}  // namespace
