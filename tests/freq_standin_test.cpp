// The frequency stand-in: the kind questions and the bar length of every
// enumerator.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "voFreq/Freq.h"

namespace {

// A plain 32-bit enumeration, passed by value across both libraries.
static_assert(std::is_same_v<std::underlying_type_t<FrequencyType>, std::int32_t>);
// The implicit conversion is relied on elsewhere: the calendar tests hand a frequency straight to
// std::to_string and to a stream, which a scoped enumeration would not allow.
static_assert(std::is_convertible_v<FrequencyType, std::int32_t>, "not an enum class");

// The expected answer for a row, kept apart from the Freq functions so that the table does not
// test them against themselves. None marks values for which every kind question must be false.
enum class Kind { Tick, Intraday, Day, Week, Month, Quarter, HalfYear, Year, None };

const struct {
  FrequencyType freq;
  const char* name;
  Kind kind;
  // Zero where a bar has no fixed length: ticks, weeks and longer periods, and values that are no
  // frequency. A day still counts as 86400.
  std::uint32_t seconds;
} kFrequencies[] = {
    {FreqTick, "FreqTick", Kind::Tick, 0},
    {FreqSec1, "FreqSec1", Kind::Intraday, 1},
    {FreqSec5, "FreqSec5", Kind::Intraday, 5},
    {FreqSec10, "FreqSec10", Kind::Intraday, 10},
    {FreqSec15, "FreqSec15", Kind::Intraday, 15},
    {FreqSec30, "FreqSec30", Kind::Intraday, 30},
    {FreqMin1, "FreqMin1", Kind::Intraday, 60},
    {FreqMin3, "FreqMin3", Kind::Intraday, 180},
    {FreqMin5, "FreqMin5", Kind::Intraday, 300},
    {FreqMin10, "FreqMin10", Kind::Intraday, 600},
    {FreqMin15, "FreqMin15", Kind::Intraday, 900},
    {FreqMin30, "FreqMin30", Kind::Intraday, 1800},
    {FreqMin60, "FreqMin60", Kind::Intraday, 3600},
    {FreqMin120, "FreqMin120", Kind::Intraday, 7200},
    {FreqMin240, "FreqMin240", Kind::Intraday, 14400},
    {FreqDay, "FreqDay", Kind::Day, 86400},
    {FreqWeek, "FreqWeek", Kind::Week, 0},
    {FreqMonth, "FreqMonth", Kind::Month, 0},
    {FreqQuarter, "FreqQuarter", Kind::Quarter, 0},
    {FreqHalfYear, "FreqHalfYear", Kind::HalfYear, 0},
    {FreqYear, "FreqYear", Kind::Year, 0},
    // Values that name no enumerator are no frequency at all.
    {static_cast<FrequencyType>(-1), "-1", Kind::None, 0},
    {static_cast<FrequencyType>(6), "6", Kind::None, 0},
    {static_cast<FrequencyType>(99), "99", Kind::None, 0},
};

TEST(FreqKinds, EachEnumeratorAnswersOnlyItsOwnQuestion) {
  for (const auto& f : kFrequencies) {
    SCOPED_TRACE(f.name);
    // The order here must match the indices 0 to 4 checked below.
    const bool answers[] = {Freq::IsWeek(f.freq), Freq::IsMonth(f.freq),
                            Freq::IsQuarter(f.freq), Freq::IsHalfYear(f.freq),
                            Freq::IsYear(f.freq)};
    int periodAnswers = 0;
    for (bool a : answers) periodAnswers += a ? 1 : 0;
    // At most one rather than exactly one, since a row such as FreqMin5 or FreqDay answers no to
    // all five.
    EXPECT_LE(periodAnswers, 1) << "the period questions must be mutually exclusive";
    EXPECT_EQ(answers[0], f.kind == Kind::Week);
    EXPECT_EQ(answers[1], f.kind == Kind::Month);
    EXPECT_EQ(answers[2], f.kind == Kind::Quarter);
    EXPECT_EQ(answers[3], f.kind == Kind::HalfYear);
    EXPECT_EQ(answers[4], f.kind == Kind::Year);
    EXPECT_EQ(Freq::IsTick(f.freq), f.kind == Kind::Tick);
    if (f.kind == Kind::Tick || f.kind == Kind::Intraday || f.kind == Kind::Day) {
      EXPECT_EQ(periodAnswers, 0);
    }
  }
}

TEST(FreqConvertSec, BarLengthInSeconds) {
  for (const auto& f : kFrequencies) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Freq::ConvertSec(f.freq), f.seconds);
    // Guards the table as well: an intraday row entered with 0 seconds would pass the comparison
    // above if ConvertSec also gave 0.
    if (f.kind == Kind::Intraday) {
      EXPECT_GT(Freq::ConvertSec(f.freq), 0u);
    }
  }
}

TEST(FreqEnumerators, AreDistinct) {
  for (const auto& a : kFrequencies) {
    for (const auto& b : kFrequencies) {
      // Compares addresses, not values, so a row skips only itself and two rows with the same
      // value still fail. The cast rows take part too, which proves that no listed enumerator
      // equals -1, 6 or 99.
      if (&a != &b) {
        EXPECT_NE(a.freq, b.freq) << a.name << " and " << b.name;
      }
    }
  }
}

}  // namespace
