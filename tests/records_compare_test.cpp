// Bar records: field layout, default values, the sec_time equality and
// ordering (with the 24:00 rule) and the sec_K equality.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "voKUtil/KUtil.h"

namespace {

// Widths and signedness of every field the library reads or carries.
template <typename Field, typename Want>
constexpr bool kIs = std::is_same_v<Field, Want>;

// The dates must be unsigned: the marker 0x80000000 then sorts after real dates, while as a signed
// number it would be negative and sort before them.
static_assert(kIs<decltype(sec_time::tradeDate), std::uint32_t>);
static_assert(kIs<decltype(sec_time::calendarDate), std::uint32_t>);
static_assert(kIs<decltype(sec_time::timeOfDay), std::uint32_t>);
static_assert(kIs<decltype(day_K::date), std::uint32_t>);
static_assert(kIs<decltype(day_K::volume), double> && kIs<decltype(day_K::low), double>);
static_assert(kIs<decltype(sec_K::time), sec_time>);
static_assert(kIs<decltype(sec_K::flags), std::int32_t>);
// Signed, because the sequence fields start at -1.
static_assert(kIs<decltype(sec_K::firstSeq), std::int32_t>);
static_assert(kIs<decltype(sec_K::lastSeq), std::int32_t>);
static_assert(kIs<decltype(tick_K::time), sec_time>);
static_assert(kIs<decltype(tick_K::auxWord1), std::uint32_t>);
static_assert(kIs<decltype(tick_K::auxWord2), std::uint32_t>);
static_assert(kIs<decltype(tick_K::volume), double> && kIs<decltype(tick_K::price), double>);
// Only the width is fixed for these fields, not whether they are integers or floating point.
static_assert(sizeof(tick_K::auxValue1) == 8 && sizeof(tick_K::auxValue2) == 8);
static_assert(sizeof(tick_K::auxByte) == 1);
static_assert(sizeof(tick_K::auxWord3) == 4 && sizeof(tick_K::auxWord4) == 4);
static_assert(sizeof(sec_TA::auxWord1) == 4 && sizeof(sec_TA::auxWord5) == 4);
static_assert(sizeof(sec_TA::auxValue) == 8);
static_assert(kIs<decltype(day_TA::date), std::uint32_t> && kIs<decltype(day_TA::value), double>);
static_assert(kIs<decltype(day_SPJ::date), std::uint32_t>);
static_assert(kIs<decltype(day_SPJ::value), double>);
static_assert(kIs<decltype(day_SPJ::text), std::string>);

// Brace initialisation follows the field order; the bar doubles run volume,
// close, open, high, low.
constexpr sec_time kStamp{1, 2, 3};
static_assert(kStamp.tradeDate == 1 && kStamp.calendarDate == 2 && kStamp.timeOfDay == 3);
constexpr day_K kDay{1, 2, 3, 4, 5, 6};
// Five neighbouring doubles can be swapped without a compile error, and positional initialisers
// would then fill the wrong fields. Giving each field its own number exposes that.
static_assert(kDay.date == 1 && kDay.volume == 2 && kDay.close == 3 && kDay.open == 4 &&
              kDay.high == 5 && kDay.low == 6);
constexpr sec_K kBar{{1, 2, 3}, 4, 5, 6, 7, 8, 9, 10, 11};
static_assert(kBar.time.timeOfDay == 3 && kBar.volume == 4 && kBar.close == 5 &&
              kBar.open == 6 && kBar.high == 7 && kBar.low == 8 && kBar.flags == 9 &&
              kBar.firstSeq == 10 && kBar.lastSeq == 11);
constexpr tick_K kTick{{1, 2, 3}, 4, 5, 6, 7, 8, 9, 10, 11, 12};
static_assert(kTick.auxWord1 == 4 && kTick.auxWord2 == 5 && kTick.volume == 6 &&
              kTick.price == 7 && kTick.auxValue1 == 8 && kTick.auxValue2 == 9 &&
              kTick.auxByte == 10 && kTick.auxWord3 == 11 && kTick.auxWord4 == 12);
constexpr sec_TA kTA{1, 2, 3, 4, 5, 6};
// Finding 5 in auxWord5 and 6 in auxValue also proves that three fields lie between auxWord1 and
// auxWord5.
static_assert(kTA.auxWord1 == 1 && kTA.auxWord5 == 5 && kTA.auxValue == 6);
constexpr day_TA kDayTA{1, 2};
static_assert(kDayTA.date == 1 && kDayTA.value == 2);

// Copies the bytes, since a pointer cast would break the aliasing rules. Comparing bits is
// stricter than comparing doubles, where 0.0 equals -0.0.
std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// As a double this is 2147483648, the same number as the integer marker 0x80000000.
constexpr std::uint64_t kMarkerBits = 0x41E0000000000000u;

// The time of day holds the marker too, so a default stamp is not mistaken for midnight, which is
// 0.
void ExpectDefaultTime(const sec_time& t) {
  EXPECT_EQ(t.tradeDate, 0x80000000u);
  EXPECT_EQ(t.calendarDate, 0x80000000u);
  EXPECT_EQ(t.timeOfDay, 0x80000000u);
}

TEST(RecordDefaults, HoldTheNoValueMarker) {
  EXPECT_EQ(Bits(KUtil::InvalidDoubleValue), kMarkerBits);
  EXPECT_EQ(KUtil::InvalidValue, 0x80000000u);
  EXPECT_EQ(KUtil::EndOfDay, 240000u);

  ExpectDefaultTime(sec_time{});

  const day_K day{};
  EXPECT_EQ(day.date, 0x80000000u);
  for (double d : {day.volume, day.close, day.open, day.high, day.low}) {
    EXPECT_EQ(Bits(d), kMarkerBits);
  }

  const sec_K bar{};
  ExpectDefaultTime(bar.time);
  for (double d : {bar.volume, bar.close, bar.open, bar.high, bar.low}) {
    EXPECT_EQ(Bits(d), kMarkerBits);
  }
  // The integer fields of a bar do not use the marker: no flag is set and both sequence numbers
  // are -1.
  EXPECT_EQ(bar.flags, 0);
  EXPECT_EQ(bar.firstSeq, -1);
  EXPECT_EQ(bar.lastSeq, -1);

  const tick_K tick{};
  ExpectDefaultTime(tick.time);

  EXPECT_EQ(day_TA{}.date, 0x80000000u);
  EXPECT_EQ(Bits(day_TA{}.value), kMarkerBits);
  const day_SPJ spj{};
  EXPECT_EQ(spj.date, 0x80000000u);
  EXPECT_EQ(Bits(spj.value), kMarkerBits);
  EXPECT_TRUE(spj.text.empty());
}

// The long text forces the string onto the heap, where a copy that shared the buffer would let the
// change to b show up in a.
TEST(RecordDefaults, DaySpjCopiesItsText) {
  const day_SPJ a{20240315, 1.5, "a text longer than the small-string buffer"};
  day_SPJ b = a;
  b.text[0] = 'A';
  EXPECT_EQ(a.text[0], 'a');
  EXPECT_EQ(b.date, a.date);
  EXPECT_EQ(b.value, a.value);
}

// Prints the raw numbers, so that invalid dates and the marker stay recognisable in a failure
// message.
std::string Show(const sec_time& t) {
  return "(" + std::to_string(t.tradeDate) + ", " + std::to_string(t.calendarDate) + ", " +
         std::to_string(t.timeOfDay) + ")";
}

constexpr std::uint32_t kT = 20240315;  // a trading date

TEST(SecTimeEquality, MidnightRuleAndFieldByField) {
  // The midnight rule needs the same trading day on both sides, a real date beside 240000, and
  // exactly 0 on the date after it. For example 20240229 at 240000 equals 20240301 at 0, as 2024
  // has a February 29. The value -10101 is what the session code yields when it steps on from an
  // invalid date, so a failed date step must not count as a match.
  const struct {
    sec_time a, b;
    bool equal;
  } kCases[] = {
      // 24:00 of a day is 00:00 of the next within one trading day.
      {{kT, 20240315, 240000}, {kT, 20240316, 0}, true},
      {{20240315, 20240315, 240000}, {20240316, 20240316, 0}, false},
      {{kT, 20231231, 240000}, {kT, 20240101, 0}, true},
      // Leap years: 2024 and 2000 are, 2023 and 1900 are not.
      {{kT, 20240229, 240000}, {kT, 20240301, 0}, true},
      {{kT, 20240228, 240000}, {kT, 20240229, 0}, true},
      {{kT, 20240228, 240000}, {kT, 20240301, 0}, false},
      {{kT, 20230228, 240000}, {kT, 20230301, 0}, true},
      {{kT, 20230228, 240000}, {kT, 20230229, 0}, false},
      {{kT, 20000228, 240000}, {kT, 20000229, 0}, true},
      {{kT, 19000228, 240000}, {kT, 19000301, 0}, true},
      {{kT, 19000228, 240000}, {kT, 19000229, 0}, false},
      // The 24:00 stamp must name a real date.
      {{kT, 20230230, 240000}, {kT, 20230301, 0}, false},
      {{kT, 20230230, 240000}, {kT, 20230231, 0}, false},
      {{kT, 20231301, 240000}, {kT, 20231302, 0}, false},
      {{kT, 20231301, 240000}, {kT, 20240101, 0}, false},
      // An invalid date has no next date, not even the bits of -10101.
      {{kT, 0x80000000u, 240000}, {kT, static_cast<std::uint32_t>(-10101), 0}, false},
      {{kT, 20230230, 240000}, {kT, static_cast<std::uint32_t>(-10101), 0}, false},
      // Year 67560 is not read as 2024 (67560 - 65536).
      {{kT, 675600315, 240000}, {kT, 20240316, 0}, false},
      // The last day of the calendar has no next day.
      {{kT, 99991231, 240000}, {kT, 100000101, 0}, false},
      {{kT, 99991230, 240000}, {kT, 99991231, 0}, true},
      // Only 240000 against exactly 0 of the next day.
      {{kT, 20240315, 240000}, {kT, 20240316, 1}, false},
      {{kT, 20240315, 235959}, {kT, 20240316, 0}, false},
      {{kT, 20240315, 240000}, {kT, 20240315, 0}, false},
      {{kT, 20240316, 240000}, {kT, 20240315, 0}, false},
      // Otherwise all three fields.
      {{kT, 20240315, 240000}, {kT, 20240315, 240000}, true},
      {{kT, 20240315, 93000}, {kT, 20240315, 93000}, true},
      {{kT, 20240315, 93000}, {kT, 20240315, 93001}, false},
      {{kT, 20240315, 93000}, {kT, 20240316, 93000}, false},
      {{kT, 20240315, 93000}, {20240314, 20240315, 93000}, false},
      {sec_time{}, sec_time{}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Show(c.a) + " vs " + Show(c.b));
    EXPECT_EQ(c.a == c.b, c.equal);
    // The 24:00 stamp may stand on either side, so the rule has to be tried both ways round.
    EXPECT_EQ(c.b == c.a, c.equal) << "equality must be symmetric";
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

// A plain comparison of the three fields would put 20240315 at 240000 before 20240316 at 0, though
// equality calls them the same moment. The ordering therefore needs the midnight rule as well. A
// later time still follows: 240000 comes before 1 of the next date.
TEST(SecTimeOrdering, TradingDayThenCalendarDateThenTime) {
  const struct {
    sec_time a, b;
    bool less;  // a < b
  } kCases[] = {
      // The trading day orders before the calendar date.
      {{20240315, 20240316, 10000}, {20240316, 20240316, 90000}, true},
      {{20240316, 20240316, 0}, {20240315, 20240316, 10000}, false},
      // Same dates: time of day.
      {{kT, 20240315, 93000}, {kT, 20240315, 93001}, true},
      {{kT, 20240315, 93001}, {kT, 20240315, 93000}, false},
      {{kT, 20240315, 93000}, {kT, 20240315, 93000}, false},
      // Same trading day, other calendar date: the calendar date decides.
      {{kT, 20240315, 235959}, {kT, 20240316, 0}, true},
      {{kT, 20240316, 0}, {kT, 20240315, 235959}, false},
      {{kT, 20240315, 240000}, {kT, 20240316, 1}, true},
      {{kT, 20240314, 240000}, {kT, 20240316, 0}, true},
      // 24:00 and the next day's 00:00 are one moment.
      {{kT, 20240315, 240000}, {kT, 20240316, 0}, false},
      {{kT, 20240316, 0}, {kT, 20240315, 240000}, false},
      // Unsigned comparison: the marker is greater than every real date.
      {{kT, 20240315, 93000}, sec_time{}, true},
      {sec_time{}, {kT, 20240315, 93000}, false},
      {{kT, 20240315, 93000}, {kT, 20240315, 0x80000000u}, true},
      {{kT, 20240315, 93000}, {kT, 0x80000000u, 0}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Show(c.a) + " vs " + Show(c.b));
    EXPECT_EQ(c.a < c.b, c.less);
    EXPECT_EQ(c.b > c.a, c.less) << "a > b must be b < a";
    // Sorting and ordered lookup need a strict ordering, in which two stamps cannot each come
    // before the other.
    if (c.less) {
      EXPECT_FALSE(c.b < c.a) << "the ordering must be asymmetric";
      EXPECT_FALSE(c.a == c.b);
    }
    // Equal stamps must be unordered in both directions, or a search by ordering would miss what
    // equality finds. This ties the two operators together for the midnight pairs.
    if (c.a == c.b) {
      EXPECT_FALSE(c.a < c.b || c.b < c.a || c.a > c.b || c.b > c.a);
    }
  }
}

// The two sequence numbers differ, so that swapping them makes a different bar. The time is away
// from midnight, so adding a day to the calendar date cannot trigger the midnight rule.
sec_K SomeBar() {
  return sec_K{{kT, 20240315, 93000}, 100.0, 10.5, 10.0, 11.0, 9.5, KUtil::RealBarFlag, 7, 9};
}

TEST(SecKEquality, EveryFieldCounts) {
  EXPECT_TRUE(sec_K{} == sec_K{});
  EXPECT_TRUE(SomeBar() == SomeBar());
  // Changes one field of a default bar, so bars without real values are still compared in full.
  sec_K flagged{};
  flagged.flags = 2;
  EXPECT_FALSE(flagged == sec_K{});
  EXPECT_FALSE(sec_K{} == flagged);

  // Each entry changes a fresh bar in one respect. Flipping a flag bit always alters the value,
  // whichever flags were set before. A field added to the equality needs an entry here.
  const struct {
    const char* field;
    std::function<void(sec_K&)> change;
  } kChanges[] = {
      {"time.tradeDate", [](sec_K& b) { b.time.tradeDate += 1; }},
      {"time.calendarDate", [](sec_K& b) { b.time.calendarDate += 1; }},
      {"time.timeOfDay", [](sec_K& b) { b.time.timeOfDay += 1; }},
      {"volume", [](sec_K& b) { b.volume += 1; }},
      {"close", [](sec_K& b) { b.close += 1; }},
      {"open", [](sec_K& b) { b.open += 1; }},
      {"high", [](sec_K& b) { b.high += 1; }},
      {"low", [](sec_K& b) { b.low += 1; }},
      {"flags", [](sec_K& b) { b.flags ^= 0x01; }},
      {"firstSeq", [](sec_K& b) { b.firstSeq += 1; }},
      {"lastSeq", [](sec_K& b) { b.lastSeq += 1; }},
      {"firstSeq and lastSeq swapped", [](sec_K& b) { std::swap(b.firstSeq, b.lastSeq); }},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.field);
    sec_K changed = SomeBar();
    c.change(changed);
    EXPECT_FALSE(changed == SomeBar());
    EXPECT_FALSE(SomeBar() == changed);
    EXPECT_TRUE(changed != SomeBar());
  }
}

// Rules out two shortcuts: comparing addresses would make a bar with NaN equal to itself, and
// comparing bytes would make 0.0 and -0.0 differ.
TEST(SecKEquality, NaNEqualsNothingAndSignedZerosAreEqual) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* field;
    // A pointer to member lets one loop put the special values into each of the five doubles in
    // turn.
    double sec_K::*member;
  } kFields[] = {{"volume", &sec_K::volume}, {"close", &sec_K::close},
                 {"open", &sec_K::open},     {"high", &sec_K::high},
                 {"low", &sec_K::low}};
  for (const auto& f : kFields) {
    SCOPED_TRACE(f.field);
    sec_K withNaN = SomeBar();
    withNaN.*f.member = nan;
    EXPECT_FALSE(withNaN == withNaN);
    sec_K positive = SomeBar();
    sec_K negative = SomeBar();
    positive.*f.member = 0.0;
    negative.*f.member = -0.0;
    EXPECT_TRUE(positive == negative);
  }
}

// Bar equality must go through the equality of sec_time rather than compare the three time fields
// itself.
TEST(SecKEquality, TimeStampsCompareByTheMidnightRule) {
  sec_K end = SomeBar();
  end.time = {kT, 20240315, 240000};
  sec_K start = SomeBar();
  start.time = {kT, 20240316, 0};
  EXPECT_TRUE(end == start);
  EXPECT_TRUE(start == end);
  // The calendar dates still meet at midnight, but the trading days now differ, which is enough to
  // make the bars unequal.
  start.time.tradeDate = 20240316;
  EXPECT_FALSE(end == start);
}

}  // namespace
