// The little-endian reader and the entry readers of both layouts and forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "support/buffer_entries.h"
#include "tickbuffer/tickbuffer.h"

namespace {

using buffer_fixture::Buffer;
using buffer_fixture::Entry50;
using buffer_fixture::Entry74;
using KUtil::detail::Layout50;
using KUtil::detail::Layout74;
using KUtil::detail::LoadLittleEndian;
using KUtil::detail::ReadArgs;
using KUtil::detail::SharedReader;
using KUtil::detail::ValueReader;

// The bar of a non-empty entry through the shared reader.
template <typename L>
sec_K Read(const SharedReader<L>& read, std::uint64_t index) {
  EXPECT_FALSE(read.IsEmpty(index));
  sec_K bar;
  read(index, bar);
  return bar;
}

TEST(LoadLittleEndian, ReadsUnalignedFieldsLeastSignificantByteFirst) {
  const unsigned char bytes[] = {
      0xEE,                                            // padding: the fields below are misaligned
      0x78, 0x56, 0x34, 0x12,                          // int32 0x12345678
      0xFE, 0xFF, 0xFF, 0xFF,                          // int32 -2
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // double 1.5
      0x80,                                            // int8 -128
  };
  EXPECT_EQ(LoadLittleEndian<std::int32_t>(bytes + 1), 0x12345678);
  EXPECT_EQ(LoadLittleEndian<std::int32_t>(bytes + 5), -2);
  EXPECT_EQ(LoadLittleEndian<double>(bytes + 9), 1.5);
  EXPECT_EQ(LoadLittleEndian<std::int8_t>(bytes + 17), -128);
}

// The fixture itself, pinned once against the layout-74 table by hand: the
// sequence numbers at 12 and 16, the flag at 60, 61 bytes in all.
TEST(BufferFixture, WritesLayout74InTableOrder) {
  const Buffer buffer(std::vector<Entry74>{{.firstSeq = 0x01020304, .lastSeq = 5, .flag = '0'}});
  ASSERT_EQ(buffer.size(), 61u);
  const unsigned char* e = buffer.data();
  EXPECT_EQ(e[11], buffer_fixture::kUnusedByte);
  EXPECT_EQ(e[12], 0x04);
  EXPECT_EQ(e[15], 0x01);
  EXPECT_EQ(e[16], 0x05);
  EXPECT_EQ(e[60], '0');
}

TEST(SharedReader, Layout50ScalesPricesAndJoinsVolumeParts) {
  const Buffer buffer(std::vector<Entry50>{
      {.firstSeq = 3, .lastSeq = 9, .open = 123456, .high = 123500, .low = 123400,
       .close = 123450, .volumeHigh = 12, .volumeLow = 3456, .cumHigh = 999, .cumLow = 1,
       .flag = '0'}});
  const SharedReader<Layout50> read{ReadArgs{buffer.data(), 100.0, 1.0, 10000.0}};
  const sec_K bar = Read(read, 0);
  EXPECT_EQ(bar.firstSeq, 3);
  EXPECT_EQ(bar.lastSeq, 9);
  EXPECT_EQ(bar.open, 1234.56);
  EXPECT_EQ(bar.high, 1235.0);
  EXPECT_EQ(bar.low, 1234.0);
  EXPECT_EQ(bar.close, 1234.5);
  EXPECT_EQ(bar.volume, 12.3456);  // the slot volume, never the cumulative one
  EXPECT_EQ(bar.flags, 0x10);
  EXPECT_EQ(bar.time, sec_time{}) << "the slot sets the time";
}

TEST(SharedReader, Layout74TakesDoublesAsStoredAndScalesVolumeByLot) {
  const Buffer buffer(std::vector<Entry74>{
      {.firstSeq = 1, .lastSeq = 2, .open = 10.25, .high = 11.0, .low = 9.5, .close = 10.75,
       .volume = 300, .cumVolume = 5000, .flag = ' '}});
  // The divisor and the base do not apply to layout 74.
  const SharedReader<Layout74> read{ReadArgs{buffer.data(), 100.0, 2.0, 10000.0}};
  const sec_K bar = Read(read, 0);
  EXPECT_EQ(bar.open, 10.25);
  EXPECT_EQ(bar.high, 11.0);
  EXPECT_EQ(bar.low, 9.5);
  EXPECT_EQ(bar.close, 10.75);
  EXPECT_EQ(bar.volume, 600.0);
  EXPECT_EQ(bar.flags, 0);
}

TEST(SharedReader, FlagIsTheSignedCharacterMinus32) {
  const struct {
    std::int8_t flag;
    std::int32_t flags;
  } kCases[] = {{' ', 0}, {'0', 0x10}, {'8', 0x18}, {31, -1}, {0, -32}, {-128, -160}, {127, 95}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "flag byte " << int{c.flag});
    const Buffer b50(std::vector<Entry50>{{.firstSeq = 1, .lastSeq = 1, .flag = c.flag}});
    const Buffer b74(std::vector<Entry74>{{.firstSeq = 1, .lastSeq = 1, .flag = c.flag}});
    EXPECT_EQ(Read(SharedReader<Layout50>{ReadArgs{b50.data(), 1, 1, 1}}, 0).flags, c.flags);
    EXPECT_EQ(Read(SharedReader<Layout74>{ReadArgs{b74.data(), 1, 1, 1}}, 0).flags, c.flags);
  }
}

TEST(SharedReader, EmptyOnlyWhenBothSequenceNumbersAreZero) {
  const Buffer buffer(std::vector<Entry74>{
      {.firstSeq = 0, .lastSeq = 0, .open = 5, .high = 5, .low = 5, .close = 5, .volume = 7},
      {.firstSeq = 5, .lastSeq = 0, .open = 6},
      {.firstSeq = 0, .lastSeq = 4, .open = 7}});
  const SharedReader<Layout74> read{ReadArgs{buffer.data(), 1, 1, 1}};
  EXPECT_TRUE(read.IsEmpty(0));
  EXPECT_EQ(Read(read, 1).open, 6.0);
  EXPECT_EQ(Read(read, 1).firstSeq, 5);
  EXPECT_EQ(Read(read, 2).open, 7.0);
}

TEST(ValueReader, VolumesAreCumulativeDifferencesAndEmptyEntriesKeepState) {
  const Buffer buffer(std::vector<Entry74>{
      {.firstSeq = 1, .lastSeq = 1, .close = 10.5, .volume = 77, .cumVolume = 500},
      {},  // empty: no trade
      {.firstSeq = 2, .lastSeq = 2, .close = 11.5, .volume = 77, .cumVolume = 800}});
  ValueReader<Layout74> read{ReadArgs{buffer.data(), 1, 2.0, 1}, 0.0, 10.0};
  EXPECT_EQ(read(0).volume, 1000.0);
  EXPECT_EQ(read.prevCum, 500.0);
  EXPECT_EQ(read.fillPrice, 10.5);

  const sec_K fill = read(1);
  EXPECT_EQ(read.prevCum, 500.0);
  EXPECT_EQ(read.fillPrice, 10.5);
  EXPECT_EQ(fill, KUtil::detail::FillBar(10.5));
  EXPECT_EQ(fill.volume, 0.0);
  EXPECT_EQ(fill.firstSeq, -1);
  EXPECT_EQ(fill.flags, 0);

  EXPECT_EQ(read(2).volume, 600.0);
  EXPECT_EQ(read.prevCum, 800.0);
}

TEST(ValueReader, Layout50JoinsCumulativePartsAndLeavesTheFillPrice) {
  const Buffer buffer(std::vector<Entry50>{
      {.firstSeq = 1, .lastSeq = 1, .close = 1050, .volumeHigh = 9, .cumHigh = 12, .cumLow = 5000},
      {.firstSeq = 2, .lastSeq = 2, .close = 1100, .volumeHigh = 9, .cumHigh = 20, .cumLow = 0}});
  ValueReader<Layout50> read{ReadArgs{buffer.data(), 100.0, 1.0, 10000.0}, 2.0, 10.0};
  EXPECT_EQ(read(0).volume, 10.5);  // 12.5 - 2
  EXPECT_EQ(read.prevCum, 12.5);
  EXPECT_EQ(read(1).volume, 7.5);
  EXPECT_EQ(read.fillPrice, 10.0);
}

// Entry offsets come from the 64-bit index: an index past 2^31 reaches
// forward from the buffer start, never before it. The base is placed that
// far in front of a real entry by integer arithmetic, so the only entry read
// is the one written.
TEST(SharedReader, IndexPast32BitsReadsForward) {
  const Buffer buffer(std::vector<Entry74>{{.firstSeq = 1, .lastSeq = 2, .close = 42.0}});
  const std::uint64_t index = std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 6;
  const auto base = reinterpret_cast<const unsigned char*>(
      reinterpret_cast<std::uintptr_t>(buffer.data()) - index * Layout74::kEntrySize);
  const SharedReader<Layout74> read{ReadArgs{base, 1, 1, 1}};
  EXPECT_EQ(Read(read, index).close, 42.0);
}

}  // namespace
