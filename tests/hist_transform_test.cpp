// Historical blocks into day and second bars, on blocks built from records
// stated by their fields.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "support/bar_expect.h"
#include "support/hist_block.h"
#include "voKUtil/Hist.h"

namespace {

using hist_test::BlockLayout;
using hist_test::DayRecord;
using hist_test::HistBlockFixture;
using hist_test::SecRecord;
using HistDataAdaptor::HistDataStruct;

// Encodes records given field by field into blocks, passes them through the KUtil day and second
// transforms, and checks the returned bars against bars computed directly from the same records.
// Forms maps a record type to its two transforms and sample data, so one typed test body covers
// both kinds, while ExpectedBar and ExpectBars hold the conversion rule and the comparison. The
// untyped tests cover what differs between the kinds: time, flag and date conversion. The last
// test compares the encoder's output with fixed bytes, because the other tests build their input
// through that same format.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a record becomes: its prices times priceFactor, its volume times
// volumeFactor (a factor of 1 standing for "as stored"), its other fields by
// the mapping of the record format.
day_K ExpectedBar(const DayRecord& r, double priceFactor, double volumeFactor) {
  day_K bar;
  // The cast keeps the bit pattern, so a negative stored date becomes a large unsigned one: -1
  // becomes 4294967295.
  bar.date = static_cast<std::uint32_t>(r.date);
  bar.volume = r.volume * volumeFactor;
  bar.close = r.close * priceFactor;
  bar.open = r.open * priceFactor;
  bar.high = r.high * priceFactor;
  bar.low = r.low * priceFactor;
  return bar;
}

sec_K ExpectedBar(const SecRecord& r, double priceFactor, double volumeFactor) {
  sec_K bar;
  // The stored time has no seconds, so multiplying by 100 appends two zero digits: 930 becomes
  // 93000. The largest 16-bit value gives 6553500, which fits 32 bits.
  bar.time = {static_cast<std::uint32_t>(r.tradeDate), static_cast<std::uint32_t>(r.calendarDate),
              r.hhmm * 100u};
  bar.volume = r.volume * volumeFactor;
  bar.close = r.close * priceFactor;
  bar.open = r.open * priceFactor;
  bar.high = r.high * priceFactor;
  bar.low = r.low * priceFactor;
  // The byte is read as signed first and the subtraction is done in int, so the result can leave
  // the 8-bit range: '0' (48) gives 16, while 128 is read as -128 and gives -160.
  bar.flags = static_cast<signed char>(r.flag) - 32;
  return bar;
}

// The two Transform forms of each record kind.
template <typename Record> struct Forms;
template <> struct Forms<DayRecord> {
  static auto WithDP(const HistDataStruct& hist, double lotSize, double dpFactor) {
    return KUtil::TransformDayKWithDP(hist, lotSize, dpFactor);
  }
  static auto WithLotSize(const HistDataStruct& hist, double lotSize) {
    return KUtil::TransformDayKWithLotSize(hist, lotSize);
  }
  // The four prices of each record differ where possible, so a swapped field shows up. One volume
  // has a fraction and one is zero.
  static std::vector<DayRecord> Sample() {
    return {{20240313, 10.5, 11.25, 10.0, 11.0, 1500.0},
            {20240314, 11.0, 12.75, 10.75, 12.5, 2250.5},
            {20240315, 12.5, 12.5, 9.125, 9.5, 0.0}};
  }
};
template <> struct Forms<SecRecord> {
  static auto WithDP(const HistDataStruct& hist, double lotSize, double dpFactor) {
    return KUtil::TransformSecKWithDP(hist, lotSize, dpFactor);
  }
  static auto WithLotSize(const HistDataStruct& hist, double lotSize) {
    return KUtil::TransformSecKWithLotSize(hist, lotSize);
  }
  // The first record's calendar date is a day before its trade date, which exposes a transform
  // that mixes up the two dates. The flags '0', ' ' and '8' become 16, 0 and 24.
  static std::vector<SecRecord> Sample() {
    return {{20240315, 20240314, 2101, 10.5, 11.25, 10.0, 11.0, 1500.0, '0'},
            {20240315, 20240315, 930, 11.0, 12.75, 10.75, 12.5, 2250.5, ' '},
            {20240315, 20240315, 1500, 12.5, 12.5, 9.125, 9.5, 0.0, '8'}};
  }
};

template <typename Bars, typename Record>
void ExpectBars(const Bars& bars, const std::vector<Record>& records, double priceFactor,
                double volumeFactor) {
  // A fatal assertion returns from this helper only, not from the calling test. It has to come
  // before the loop, which indexes bars by the record count.
  ASSERT_EQ(bars.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    // The bars are held through pointers, so a null entry must stop the helper before the
    // dereference below.
    ASSERT_NE(bars[i], nullptr);
    ExpectSame(*bars[i], ExpectedBar(records[i], priceFactor, volumeFactor));
  }
}

template <typename Record>
class HistTransform : public testing::Test {};
using RecordKinds = testing::Types<DayRecord, SecRecord>;
TYPED_TEST_SUITE(HistTransform, RecordKinds);

TYPED_TEST(HistTransform, ScalesPricesByTheFactorOrVolumesByTheLotSize) {
  using F = Forms<TypeParam>;
  const auto records = F::Sample();
  const HistBlockFixture<TypeParam> block(records);
  // The lot size does not enter the decimal-point form.
  for (const double lotSize : {1.0, 100.0, 0.0, -5.0, kNaN}) {
    SCOPED_TRACE(testing::Message() << "WithDP, lotSize " << lotSize);
    // A lot size that leaked into the volumes would be visible here: 1500 would become 0, -7500 or
    // NaN instead of staying 1500.
    ExpectBars(F::WithDP(block.hist(), lotSize, 0.01), records, 0.01, 1.0);
  }
  ExpectBars(F::WithDP(block.hist(), 100.0, 1000.0), records, 1000.0, 1.0);
  for (const double lotSize : {100.0, 0.5, 10000.0}) {
    SCOPED_TRACE(testing::Message() << "WithLotSize, lotSize " << lotSize);
    ExpectBars(F::WithLotSize(block.hist(), lotSize), records, 1.0, lotSize);
  }
}

TYPED_TEST(HistTransform, StartIndexAndRecordSizePlaceTheRecords) {
  using F = Forms<TypeParam>;
  const auto records = F::Sample();
  // The null pointer only conveys the record type; there is no record behind it to read.
  const std::int16_t ownSize = hist_test::RecordSizeOf(static_cast<TypeParam*>(nullptr));
  // Record i begins at (start + i) * recordSize. With start 5, the first 44-byte day record lies
  // at byte 220. Sizes larger than the record leave a gap after each one, so stepping by the
  // record's own length would read the wrong bytes from the second record on.
  const struct {
    std::int32_t start;
    std::int16_t recordSize;
  } kCases[] = {{0, ownSize}, {5, ownSize}, {3, static_cast<std::int16_t>(ownSize + 13)},
                {0, 64}, {1000, 200}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << ", record size " << c.recordSize);
    const HistBlockFixture<TypeParam> block(records, BlockLayout().Start(c.start).RecordSize(c.recordSize));
    ExpectBars(F::WithDP(block.hist(), 1.0, 0.01), records, 0.01, 1.0);
  }
}

TYPED_TEST(HistTransform, NoHeaderNoBlockOrNoDataGiveNoBars) {
  using F = Forms<TypeParam>;
  using Fixture = HistBlockFixture<TypeParam>;
  // Each case removes one link on the way from the handle to the header or the data, named by a
  // pointer to the fixture's member function.
  const struct {
    const char* link;
    void (Fixture::*drop)();
  } kCases[] = {{"header bytes", &Fixture::DropHeaderBytes},
                {"header holder", &Fixture::DropHeaderHolder},
                {"block object", &Fixture::DropBlock},
                {"data holder", &Fixture::DropDataHolder},
                {"data bytes", &Fixture::DropDataBytes}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "without " << c.link);
    // A new fixture for each case keeps exactly one link missing, so an earlier drop cannot hide
    // how the current one is handled.
    Fixture block(F::Sample());
    (block.*c.drop)();
    EXPECT_TRUE(F::WithDP(block.hist(), 1.0, 0.01).empty());
    EXPECT_TRUE(F::WithLotSize(block.hist(), 100.0).empty());
  }
  const HistDataStruct nothing;
  EXPECT_TRUE(F::WithDP(nothing, 1.0, 0.01).empty());
  EXPECT_TRUE(F::WithLotSize(nothing, 100.0).empty());
}

TYPED_TEST(HistTransform, CountDecidesHowManyRecordsAreRead) {
  using F = Forms<TypeParam>;
  const auto records = F::Sample();
  // The header's count, not the data, says how many records there are.
  const HistBlockFixture<TypeParam> none(records, BlockLayout().Count(0));
  EXPECT_TRUE(F::WithDP(none.hist(), 1.0, 0.01).empty());
  // All three sample records are passed to the fixture but the header announces two, so a third
  // bar would mean that the count was ignored.
  const HistBlockFixture<TypeParam> two(records, BlockLayout().Count(2));
  const std::vector<TypeParam> firstTwo(records.begin(), records.begin() + 2);
  ExpectBars(F::WithLotSize(two.hist(), 3.0), firstTwo, 1.0, 3.0);
}

TYPED_TEST(HistTransform, NegativeCountThrowsLengthError) {
  using F = Forms<TypeParam>;
  // A negative count must be reported by an exception, unlike a count of 0, which gives an empty
  // result.
  for (const std::int32_t count : {-1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(count);
    HistBlockFixture<TypeParam> block(F::Sample(), BlockLayout().Count(count));
    EXPECT_THROW(F::WithDP(block.hist(), 1.0, 0.01), std::length_error);
    EXPECT_THROW(F::WithLotSize(block.hist(), 100.0), std::length_error);
    // The count is read before the records' address.
    block.DropDataBytes();
    // Missing data bytes with a valid count give an empty result, so a transform that tested the
    // address first would return no bars here instead of throwing.
    EXPECT_THROW(F::WithLotSize(block.hist(), 100.0), std::length_error);
  }
}

// A block far into a large data area: (start + i) * size passes 2^31 and
// must be formed in 64 bits to reach the record. The area is reserved, not
// committed; only the pages of the records are touched.
TYPED_TEST(HistTransform, RecordsBeyondTwoGigabytesAreReached) {
  using F = Forms<TypeParam>;
  const auto records = F::Sample();
  // This fits both kinds: it is the exact length of a second record and leaves 7 spare bytes after
  // a 44-byte day record.
  const std::int16_t size = 51;
  const std::int32_t start = 45000000;  // 45000000 * 51 = 2295000000 > 2^31
  // The start index is widened before the addition and the product, since 45000003 * 51 =
  // 2295000153 does not fit a signed 32-bit integer.
  const std::size_t length = (static_cast<std::size_t>(start) + records.size()) * size;
  void* area = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // The skip returns from the test, so the failure value never reaches the fixture as a data
  // address.
  if (area == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << length << " bytes";
  {
    // The inner scope destroys the fixture before the area it points into is unmapped.
    const HistBlockFixture<TypeParam> block(
        records,
        BlockLayout().Start(start).RecordSize(size).DataAt(static_cast<unsigned char*>(area)));
    ExpectBars(F::WithDP(block.hist(), 1.0, 0.5), records, 0.5, 1.0);
  }
  // This is reached even when the bars differ, because a fatal assertion in ExpectBars leaves only
  // that helper.
  munmap(area, length);
}

TEST(HistTransformFields, SecondTimesAndFlags) {
  // Values such as 2400 and 65535 are no clock times; they show that the conversion is plain
  // arithmetic without a range check. The flags cover both sides of the signed 8-bit boundary, 127
  // and 128.
  const struct {
    std::uint16_t hhmm;
    unsigned char flag;
    std::uint32_t timeOfDay;
    std::int32_t flags;
  } kCases[] = {
      {930, '0', 93000, 0x10},  // "0": a real bar
      {1500, ' ', 150000, 0},
      {0, 200, 0, -88},  // 200 is -56 as a signed 8-bit number
      {2359, 0, 235900, -32},
      {1, 127, 100, 95},
      {2400, 128, 240000, -160},
      {65535, 255, 6553500, -33},
      {1130, '?', 113000, 0x1F},
  };
  std::vector<SecRecord> records;
  for (const auto& c : kCases) records.push_back({20240315, 20240316, c.hhmm, 1, 2, 3, 4, 5, c.flag});
  const HistBlockFixture<SecRecord> block(records);
  const auto bars = KUtil::TransformSecKWithLotSize(block.hist(), 1.0);
  ASSERT_EQ(bars.size(), std::size(kCases));
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // The flag is converted to int so that the message shows its number rather than a raw
    // character.
    SCOPED_TRACE(testing::Message() << "hhmm " << kCases[i].hhmm << ", flag "
                                    << int{kCases[i].flag});
    EXPECT_EQ(bars[i]->time.timeOfDay, kCases[i].timeOfDay);
    EXPECT_EQ(bars[i]->flags, kCases[i].flags);
    EXPECT_EQ(bars[i]->time.tradeDate, 20240315u);
    EXPECT_EQ(bars[i]->time.calendarDate, 20240316u);
  }
}

TEST(HistTransformFields, DatesKeepTheirThirtyTwoBits) {
  const std::int32_t kDates[] = {20240315, 0, -1, std::numeric_limits<std::int32_t>::min()};
  std::vector<DayRecord> days;
  std::vector<SecRecord> seconds;
  for (const std::int32_t date : kDates) {
    days.push_back({date, 1, 2, 3, 4, 5});
    // The complement differs from the trade date in every bit, so a bar that took one date for the
    // other cannot pass.
    seconds.push_back({date, ~date, 930, 1, 2, 3, 4, 5, '0'});
  }
  const HistBlockFixture<DayRecord> dayBlock(days);
  const HistBlockFixture<SecRecord> secBlock(seconds);
  const auto dayBars = KUtil::TransformDayKWithDP(dayBlock.hist(), 1.0, 1.0);
  const auto secBars = KUtil::TransformSecKWithDP(secBlock.hist(), 1.0, 1.0);
  ASSERT_EQ(dayBars.size(), std::size(kDates));
  ASSERT_EQ(secBars.size(), std::size(kDates));
  for (std::size_t i = 0; i < std::size(kDates); ++i) {
    SCOPED_TRACE(kDates[i]);
    EXPECT_EQ(dayBars[i]->date, static_cast<std::uint32_t>(kDates[i]));
    EXPECT_EQ(secBars[i]->time.tradeDate, static_cast<std::uint32_t>(kDates[i]));
    EXPECT_EQ(secBars[i]->time.calendarDate, static_cast<std::uint32_t>(~kDates[i]));
  }
}

// The fixture writes the record format as documented: one record of each
// kind, byte by byte.
TEST(HistBlockFixture, WritesTheDocumentedRecordFormat) {
  // The fields are packed without padding: the doubles start at offset 10, and the flag at 50 ends
  // the record at 51 bytes. Literal bytes keep this check independent of the encoder it tests.
  const unsigned char kSecond[51] = {
      0xBB, 0xD7, 0x34, 0x01,                          // @0  tradeDate 20240315
      0xBC, 0xD7, 0x34, 0x01,                          // @4  calendarDate 20240316
      0xA2, 0x03,                                      // @8  hhmm 930
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x40,  // @10 open 10.5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x26, 0x40,  // @18 high 11.25
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x40,  // @26 low 10.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x26, 0x40,  // @34 close 11.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x97, 0x40,  // @42 volume 1500.0
      0x30,                                            // @50 flag "0"
  };
  // The buffer starts uninitialized and is compared over its full length, so the encoder has to
  // write every byte of the record.
  unsigned char written[51];
  hist_test::Encode(SecRecord{20240315, 20240316, 930, 10.5, 11.25, 10.0, 11.0, 1500.0, '0'},
                    written);
  EXPECT_EQ(std::memcmp(written, kSecond, sizeof kSecond), 0);

  // A day record has one date and no time or flag, so its doubles start at offset 4 and its length
  // is 4 + 5 * 8 = 44 bytes.
  const unsigned char kDay[44] = {
      0xBB, 0xD7, 0x34, 0x01,                          // @0  date 20240315
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x40,  // @4  open 10.5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x26, 0x40,  // @12 high 11.25
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x40,  // @20 low 10.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x26, 0x40,  // @28 close 11.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x97, 0x40,  // @36 volume 1500.0
  };
  unsigned char writtenDay[44];
  hist_test::Encode(DayRecord{20240315, 10.5, 11.25, 10.0, 11.0, 1500.0}, writtenDay);
  EXPECT_EQ(std::memcmp(writtenDay, kDay, sizeof kDay), 0);
}

}  // namespace
