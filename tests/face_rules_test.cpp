// The rules that every face applies through the library: frequency names,
// bar, spread-table, buffer and historical-block checks, and the period fold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "voKUtil/KUtil.h"

namespace {

// Empty parts in the middle are kept, but a separator at the very end adds no part: "a||b" gives
// three parts and "a|" gives one. Empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Strips spaces only; tabs stay.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Text of spaces alone ends here, since substr from npos would throw.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The message of the std::invalid_argument that `call` throws; "" when it
// returns.
template <typename Call>
std::string Refusal(Call call) {
  // Only std::invalid_argument is caught. Another exception type leaves this function and fails
  // the calling test, so a refusal of the wrong type is not mistaken for the expected one.
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

// The size test must come first: with a longer end the unsigned subtraction would wrap and compare
// would throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One case of the table shared with kutil's and the Python package's tests.
void RunSharedCase(const std::string& kind, const std::string& input, const std::string& words) {
  std::string message;
  // The input is a comma-separated list of lower:upper:tick, for example "0:1000:1,1000:open:5",
  // which fills two bands.
  if (kind == "bands") {
    SpreadInfo table;
    const auto bands = Split(input, ',');
    for (size_t i = 0; i < bands.size(); ++i) {
      const auto fields = Split(bands[i], ':');
      table.bands[i].lowerBound = std::stoi(fields[0]);
      // The word open stands for the largest 32-bit value, which marks a band without an upper
      // limit.
      table.bands[i].upperBound = fields[1] == "open" ? 0x7FFFFFFF : std::stoi(fields[1]);
      table.bands[i].tick = std::stoi(fields[2]);
    }
    message = Refusal([&] { KUtil::CheckSpreadTable(table, bands.size()); });
  } else if (kind == "daybar") {
    // The text order is open:high:low:close:volume, while day_K is filled as date, volume, close,
    // open, high, low. The indexes below translate between the two, so a change to either order
    // must be made there.
    const auto f = Split(input, ':');
    const day_K bar{20240105, std::stod(f[4]), std::stod(f[3]), std::stod(f[0]), std::stod(f[1]),
                    std::stod(f[2])};
    message = Refusal([&] { KUtil::CheckBar(bar); });
  } else if (kind == "length") {
    // Only the refusal is judged for this kind and the next; the parsed value is discarded.
    message = Refusal([&] { KUtil::ParseBarLength(input); });
  } else if (kind == "period") {
    message = Refusal([&] { KUtil::ParseFrequencyName(input, KUtil::PeriodFrequencyNames); });
  } else {
    // FAIL also returns from this function, so the words of an unknown kind are not compared.
    FAIL() << "unknown kind " << kind;
  }
  // No words means the input must be accepted. Otherwise the message only has to end with the
  // words, which leaves each face free to put its own text in front.
  if (words.empty()) {
    EXPECT_EQ(message, "");
  } else {
    EXPECT_TRUE(EndsWith(message, words)) << message;
  }
}

TEST(FaceRules, TheSharedTableOfCases) {
  std::ifstream in(VOKUTIL_FACE_RULES);
  ASSERT_TRUE(in) << VOKUTIL_FACE_RULES;
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and lines starting with # are skipped. A line of spaces alone is not, and fails
    // the column check below.
    if (line.empty() || line[0] == '#') continue;
    const auto columns = Split(line, '|');
    ASSERT_GE(columns.size(), 2u) << line;
    SCOPED_TRACE(line);
    // The third column may be absent: Split drops an empty last part, so "kind | input |" has two
    // columns and means that the input is accepted.
    RunSharedCase(Trim(columns[0]), Trim(columns[1]), columns.size() > 2 ? Trim(columns[2]) : "");
    ++cases;
  }
  // A table without cases would otherwise pass with nothing checked.
  EXPECT_GT(cases, 0);
}

// Reads each listed frequency's name back through its own set, then through the two other sets,
// where it must be refused.
TEST(FrequencyNames, EveryNameReadsBackAsItsFrequency) {
  const struct {
    std::int32_t names;
    std::vector<FrequencyType> freqs;
  } kCases[] = {
      {KUtil::IntradayFrequencyNames,
       {FreqSec1, FreqSec5, FreqSec10, FreqSec15, FreqSec30, FreqMin1, FreqMin3, FreqMin5,
        FreqMin10, FreqMin15, FreqMin30, FreqMin60, FreqMin120, FreqMin240}},
      {KUtil::DayFrequencyName, {FreqDay}},
      {KUtil::PeriodFrequencyNames, {FreqWeek, FreqMonth, FreqQuarter, FreqHalfYear, FreqYear}},
  };
  for (const auto& c : kCases) {
    for (const FrequencyType freq : c.freqs) {
      SCOPED_TRACE(static_cast<int>(freq));
      EXPECT_EQ(KUtil::ParseFrequencyName(KUtil::FrequencyName(freq), c.names), freq);
      // A name of one set is unknown to the others.
      const std::int32_t others = 7 & ~c.names;
      // The name sets are combined as bits, with 7 standing for all three together; clearing a
      // set's own bits leaves the others. For a set of value 2, 7 & ~2 is 5.
      EXPECT_NE(Refusal([&] { KUtil::ParseFrequencyName(KUtil::FrequencyName(freq), others); }),
                "");
    }
  }
  // The list of valid names in the message follows the sets that were passed in, so no week or
  // longer period is named here.
  EXPECT_EQ(Refusal([] { KUtil::ParseFrequencyName("2m", KUtil::IntradayFrequencyNames |
                                                             KUtil::DayFrequencyName); }),
            "unknown frequency '2m'; valid frequencies: 1s, 5s, 10s, 15s, 30s, 1m, 3m, 5m, 10m, "
            "15m, 30m, 60m, 120m, 240m, day");
  // Ticks have no name, and asking for one is refused instead of giving an empty text.
  EXPECT_NE(Refusal([] { KUtil::FrequencyName(FreqTick); }), "");
}

// Valid UTF-8 is kept as it is, while control characters and each byte of a malformed sequence are
// written as \x and two hex digits.
TEST(QuoteText, EscapesWhatIsNotPrintableUtf8AndCutsLongText) {
  const struct {
    const char* what;
    // When adding a row, mind that a hex escape in a literal runs on through all hex digits after
    // it; \xff is followed by m here, which ends it.
    std::string text;
    // Counts characters, not bytes: four two-byte characters with a limit of 2 keep four bytes.
    // The three dots come on top of the limit, and text of exactly this length is not cut.
    std::size_t longest;
    const char* quoted;
  } kCases[] = {
      {"plain", "7m", 40, "'7m'"},
      {"control characters", "a\nb\x1b[31m\x7f", 40, "'a\\x0ab\\x1b[31m\\x7f'"},
      {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", 40,
       "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80'"},
      {"a lone byte", "ti\xffme", 40, "'ti\\xffme'"},
      {"a lone continuation byte", "\x80x", 40, "'\\x80x'"},
      {"an overlong form", "\xc0\x80", 40, "'\\xc0\\x80'"},
      {"a surrogate", "\xed\xa0\x80", 40, "'\\xed\\xa0\\x80'"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 40, "'\\xf4\\x90\\x80\\x80'"},
      {"a sequence cut short", "\xe2\x82", 40, "'\\xe2\\x82'"},
      {"cut after 3 characters", "abcdef", 3, "'abc...'"},
      {"a character is one, whatever its bytes", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2,
       "'\xc3\xa9\xc3\xa9...'"},
      {"exactly the longest", "abc", 3, "'abc'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KUtil::QuoteText(c.text, c.longest), c.quoted);
  }
}

TEST(BarFaults, MissingValuesAreNotJudgedAndNonFiniteOnesAreNamed) {
  const double nan = std::nan("");
  // The library's marker for a value that is not there. It is skipped by the checks, whereas NaN
  // is a fault.
  const double missing = KUtil::InvalidDoubleValue;
  const struct {
    const char* what;
    // The members are date, volume, close, open, high, low. In the second row the close of 9 is
    // accepted because the high is missing, and only the low of 0.5 still bounds it.
    day_K bar;
    // Only one fault is reported. In the last row the close of 9 also lies above the high of 0.1,
    // yet the high below the low is what gets named.
    const char* fault;
  } kCases[] = {
      {"sound", {20240105, 10, 2, 1, 3, 0.5}, ""},
      {"high missing: open and close judged by low only", {20240105, 10, 9, 1, missing, 0.5}, ""},
      {"all prices missing", {20240105, missing, missing, missing, missing, missing}, ""},
      {"NaN close", {20240105, 10, nan, 1, 3, 0.5}, "field close: not a finite number"},
      {"infinite volume", {20240105, INFINITY, 2, 1, 3, 0.5}, "field volume: not a finite number"},
      {"high below low wins over close outside", {20240105, 10, 9, 1, 0.1, 0.5},
       "high 0.1 is below low 0.5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KUtil::FindBarFault(c.bar), c.fault);
    // The same values go through the second-bar type, which must give the same verdict in the same
    // words.
    sec_K sec;
    sec.open = c.bar.open, sec.high = c.bar.high, sec.low = c.bar.low, sec.close = c.bar.close,
    sec.volume = c.bar.volume;
    EXPECT_EQ(KUtil::FindBarFault(sec), c.fault);
  }
  // The prices are sound and only the sequence numbers are reversed. The general check ignores
  // them; the buffer check does not.
  sec_K seq;
  seq.open = seq.high = seq.low = seq.close = 1, seq.volume = 1, seq.firstSeq = 5, seq.lastSeq = 4;
  EXPECT_EQ(KUtil::FindBarFault(seq), "");
  EXPECT_EQ(KUtil::FindBufferBarFault(seq), "firstSeq 5 is after lastSeq 4");
}

TEST(SpreadTableFaults, TheTableAsAWhole) {
  const struct {
    const char* what;
    std::int16_t decimals;
    // Zero means that there is no fixed tick, so the table then needs bands. A negative value is a
    // fault, not another way to say none.
    std::int16_t fixedTick;
    std::size_t bands;
    const char* problem;
  } kCases[] = {
      {"fixed tick", 2, 5, 0, ""},
      {"negative fixed tick", 2, -5, 0, "fixed tick: -5 is not above 0"},
      {"decimals", 10, 5, 0, "decimals: 10 is not within 0 to 9"},
      {"no band", 2, 0, 0, "the table has neither a fixed tick nor a band"},
      {"seventeen bands", 2, 0, 17, "a spread table holds at most 16 bands"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    SpreadInfo table;
    table.decimals = c.decimals;
    table.fixedTick = c.fixedTick;
    const auto fault = KUtil::FindSpreadTableFault(table, c.bands);
    EXPECT_EQ(fault.problem, c.problem);
    // -1 says that the fault lies in the table as a whole and not in one band.
    EXPECT_EQ(fault.band, -1);
  }
  // Band 1 starts at 500, below the 1000 where band 0 ends, and the fault is reported on the later
  // of the two. Band indexes count from 0.
  SpreadInfo overlapping;
  overlapping.bands[0] = {0, 1000, 1};
  overlapping.bands[1] = {500, 2000, 5};
  const auto fault = KUtil::FindSpreadTableFault(overlapping, 2);
  EXPECT_EQ(fault.band, 1);
  EXPECT_EQ(fault.field, 1);
  EXPECT_EQ(Refusal([&] { KUtil::CheckSpreadTable(overlapping, 2); }),
            "band 1: lower bound 500 lies below the upper bound of the band before; bands must "
            "come in rising order and not overlap");
}

// A table with fewer decimals than the price is multiplied up by a power of ten, and the result
// must still fit 32 bits. The upper bound 200000000 becomes 2000000000 at one more decimal, which
// is below 2147483647, but does not fit at nine.
TEST(SpreadTableScale, ValuesThatWouldWrapOnceScaled) {
  SpreadInfo coarse;  // decimals 0: scaled up to finer prices
  coarse.bands[0] = {0, 200000000, 1};
  coarse.bands[1] = {200000000, 0x7FFFFFFF, 10};
  SpreadInfo fixed;
  fixed.decimals = 0;
  // Four more decimals give 300000000, which fits; six give 30000000000, which does not.
  fixed.fixedTick = 30000;
  SpreadInfo fine;  // decimals 6: prices scaled up to the table's units
  fine.decimals = 6;
  fine.bands[0] = {0, 0x7FFFFFFF, 1};
  const struct {
    const char* what;
    const SpreadInfo* table;
    std::size_t bands;
    int priceDecimals;
    // Empty when everything fits, -1 for the fixed tick, otherwise the index of the band that
    // would wrap.
    std::optional<std::int32_t> fault;
  } kCases[] = {
      {"fits at 0", &coarse, 2, 0, std::nullopt},
      {"fits at 1", &coarse, 2, 1, std::nullopt},
      {"band 0 wraps at 9", &coarse, 2, 9, 0},
      {"the open band's marker is not scaled", &coarse, 2, 1, std::nullopt},
      {"fixed tick wraps at 6", &fixed, 0, 6, -1},
      {"fixed tick fits at 4", &fixed, 0, 4, std::nullopt},
      {"a finer table scales prices, not itself", &fine, 1, 0, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KUtil::FindSpreadScaleFault(*c.table, c.bands, c.priceDecimals), c.fault);
  }
  // The table has six decimals and the price none, so the price is multiplied by 1000000:
  // 2147000000 still fits 32 bits, and 2148000000 does not.
  EXPECT_TRUE(KUtil::PriceFitsSpreadTable(2147, fine, 0));
  EXPECT_FALSE(KUtil::PriceFitsSpreadTable(2148, fine, 0));
  // Here the price is the finer side and is not scaled, so even a value just below the 32-bit
  // limit fits.
  EXPECT_TRUE(KUtil::PriceFitsSpreadTable(2147483646, coarse, 9));
  // Ten decimals are refused by an exception, not answered with false.
  EXPECT_NE(Refusal([&] { KUtil::PriceFitsSpreadTable(1, fine, 10); }), "");
}

TEST(BufferRange, CheckedAgainstTheBytesBeforeAnyEntryIsRead) {
  // No end given means up to the end of the buffer, and then the size must be a whole number of
  // entries.
  const std::optional<std::uint64_t> none;
  const struct {
    int layout;
    // At 53 bytes an entry, 318 bytes are exactly 6 entries of layout 50. At 61 bytes they are 5
    // entries of layout 74 with 13 bytes over, so that layout is accepted only with an explicit
    // end: 5 entries need 305 bytes.
    std::uint64_t bytes, start;
    std::optional<std::uint64_t> end;
    std::uint64_t expected;
    const char* refusal;
  } kCases[] = {
      {50, 318, 0, none, 6, ""},
      {50, 318, 2, 5, 5, ""},
      {74, 0, 0, none, 0, ""},
      {74, 318, 0, none, 0,
       "the buffer is 318 bytes, not a whole number of entries of layout 74 (61 bytes each); is "
       "it the other layout? To read part of it, give the range's end"},
      {74, 318, 0, 5, 5, ""},
      {50, 318, 0, 7, 0,
       "the buffer is 318 bytes, 6 entries of layout 50 (53 bytes each); the range 0 to 7 needs "
       "7 entries, so nothing was read"},
      {50, 318, 4, 3, 0, "the range's start 4 is after its end 3"},
      {50, 318, 7, none, 0, "the range's start 7 lies beyond the buffer's 6 entries"},
      {51, 318, 0, none, 0, "layout: 51 is not 50 or 74"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.layout) + " " + std::to_string(c.bytes) + " " +
                 std::to_string(c.start));
    std::uint64_t end = 0;
    EXPECT_EQ(Refusal([&] { end = KUtil::CheckBufferRange(c.layout, c.bytes, c.start, c.end); }),
              c.refusal);
    // After a refusal nothing was assigned to end, so it is compared only for accepted ranges.
    if (*c.refusal == '\0') {
      EXPECT_EQ(end, c.expected);
    }
  }
}

// More than half of the entries must be faulty before the layout is doubted. 2 of 4 is exactly
// half and still gives a note; 3 of 5 is refused, with the other layout suggested.
TEST(BufferBars, MostFaultyMeansTheOtherLayout) {
  // Serves as the first faulty entry, whose time and fault the messages quote: 90100 is shown as
  // 09:01:00.
  sec_K nanOpen;
  nanOpen.time.timeOfDay = 90100;
  nanOpen.open = std::nan(""), nanOpen.high = 2, nanOpen.low = 1, nanOpen.close = 1.5,
  nanOpen.volume = 1;
  const struct {
    int layout;
    std::uint64_t bars, faulty;
    const char* said;
    const char* refusal;
  } kCases[] = {
      {74, 5, 0, "", ""},
      {74, 5, 2,
       "2 of the 5 entries with trading are not plausible bars (the first at 09:01:00: field "
       "open: not a finite number)",
       ""},
      {74, 4, 2,
       "2 of the 4 entries with trading are not plausible bars (the first at 09:01:00: field "
       "open: not a finite number)",
       ""},
      {50, 5, 3, "",
       "most entries: 3 of the 5 entries with trading are not plausible bars (the first at "
       "09:01:00: field open: not a finite number); the layout is probably wrong: is it layout "
       "74?"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.faulty) + " of " + std::to_string(c.bars));
    std::string said;
    // When the call throws, the assignment does not happen and said stays empty, as the refused
    // row expects.
    EXPECT_EQ(Refusal([&] { said = KUtil::JudgeBufferBars(c.layout, c.bars, c.faulty, nanOpen); }),
              c.refusal);
    EXPECT_EQ(said, c.said);
  }
}

// The data must reach the end of the last record, (start + count) * size bytes: 3 records of 44
// bytes from 0 need 132, and so do 2 records from 1. The last row gives 4294967294 * 32767, so the
// product needs 64 bits. With a count of 0, a record size of 0 is accepted.
TEST(HistBlockCheck, RefusesHeadersThatNameRecordsBeyondTheData) {
  const struct {
    const char* what;
    KUtil::HistRecordKind kind;
    std::size_t headerBytes;
    std::int32_t count;
    std::int16_t size;
    std::int32_t start;
    std::size_t dataBytes;
    const char* refusal;
  } kCases[] = {
      {"fits", KUtil::HistDayRecords, 67, 3, 44, 0, 132, ""},
      {"fits from start 1", KUtil::HistDayRecords, 67, 2, 44, 1, 132, ""},
      {"empty", KUtil::HistSecRecords, 67, 0, 0, 0, 0, ""},
      {"one byte short", KUtil::HistDayRecords, 67, 3, 44, 0, 131,
       "data: 131 bytes, but records 0 to 3 of 44 bytes need 132"},
      {"short header", KUtil::HistDayRecords, 66, 0, 0, 0, 0, "header: 66 bytes, a header holds 67 or more"},
      {"negative count", KUtil::HistDayRecords, 67, -1, 44, 0, 0, "header: negative record count -1"},
      {"negative start", KUtil::HistDayRecords, 67, 1, 44, -1, 100, "start: -1 is negative"},
      {"second records of day size", KUtil::HistSecRecords, 67, 3, 44, 0, 1000,
       "header: record size 44 is below the 51 bytes of a second record"},
      {"largest count and start", KUtil::HistSecRecords, 67, 0x7FFFFFFF, 0x7FFF, 0x7FFFFFFF, 1000,
       "data: 1000 bytes, but records 2147483647 to 4294967294 of 32767 bytes need "
       "140733193322498"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> header(c.headerBytes);
    // A shorter header has no room for the size field, whose last byte is at offset 66, so nothing
    // is written and the length alone must cause the refusal.
    if (c.headerBytes >= 67) {
      // The count sits at offset 61 and the size at 65. Neither is aligned for its type, hence
      // memcpy and not a pointer cast.
      std::memcpy(header.data() + 61, &c.count, 4);
      std::memcpy(header.data() + 65, &c.size, 2);
    }
    EXPECT_EQ(Refusal([&] {
                KUtil::CheckHistBlock(c.kind, header.data(), header.size(), c.start, c.dataBytes);
              }),
              c.refusal);
  }
}

// Folds the same days in two ways, by merging each day into the growing series and by one call
// over all days, and expects equal bars for each period length.
TEST(PeriodFold, StepByStepEqualsTheWholeFoldAndMergeIntoTheFullSeries) {
  std::vector<day_K> days;
  std::uint32_t date = 20231225;
  for (int i = 0; i < 60; ++i) {
    days.push_back({date, 10.0 + i, 5.0 + i % 7, 4.0 + i % 5, 9.0 + i % 3, 1.0 + i % 4});
    // Each month ends at day 28 here, so all dates are valid without a calendar: 20231228 is
    // followed by 20240101, and 20240128 by 20240201. The 60 days run to 20240228 and so cross a
    // year's end.
    date = date % 100 >= 28 ? (date / 100 % 100 == 12 ? (date / 10000 + 1) * 10000 + 101
                                                      : date - date % 100 + 100 + 1)
                            : date + 1;
  }
  for (const FrequencyType freq : {FreqWeek, FreqMonth, FreqQuarter, FreqHalfYear, FreqYear}) {
    SCOPED_TRACE(static_cast<int>(freq));
    std::vector<day_K> full;
    // The result replaces the series and is the input for the next day, so the days must be merged
    // in date order.
    for (const day_K& day : days) full = KUtil::Merge(freq, full, 0u, day, day.date).first;
    const std::vector<day_K> folded = KUtil::FoldPeriods(freq, days);
    // Fatal on a mismatch, as the loop below reads folded at the indexes of full.
    ASSERT_EQ(folded.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(folded[i].date, full[i].date);
      EXPECT_EQ(folded[i].open, full[i].open);
      EXPECT_EQ(folded[i].high, full[i].high);
      EXPECT_EQ(folded[i].low, full[i].low);
      EXPECT_EQ(folded[i].close, full[i].close);
      // Exact comparison of doubles is sound here because the inputs are small whole numbers,
      // whose sums carry no rounding error.
      EXPECT_EQ(folded[i].volume, full[i].volume);
    }
  }
  day_K open;
  // One-minute bars are not a period that days can be folded into, and the next line expects the
  // same refusal for the day itself.
  EXPECT_NE(Refusal([&] { KUtil::FoldDayIntoPeriod(FreqMin1, open, days[0]); }), "");
  EXPECT_NE(Refusal([&] { KUtil::FoldPeriods(FreqDay, days); }), "");
}

}  // namespace
