// A historical block built in memory from records stated by their fields:
// the header with its record count and size, the packed little-endian
// records from the start index on, and the holders and block object that
// lead to them, all as the historical-data component lays them out.
//
//   hist_test::HistBlockFixture<hist_test::DayRecord> block(
//       {{20240315, 10.5, 11.25, 10.0, 11.0, 1500.0}}, hist_test::BlockLayout().Start(5));
//   KUtil::TransformDayKWithLotSize(block.hist(), 100.0);
//
// The record area starts at an odd address, so every field is unaligned.
// Bytes the records do not fill hold a filler pattern.
#ifndef VOKUTIL_TESTS_SUPPORT_HIST_BLOCK_H
#define VOKUTIL_TESTS_SUPPORT_HIST_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "support/records.h"
#include "voKUtil/Hist.h"

namespace hist_test {

// One day record of a historical block.
struct DayRecord {
  std::int32_t date = 0;  // yyyymmdd
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};

// One second (minute) record of a historical block.
struct SecRecord {
  std::int32_t tradeDate = 0;     // yyyymmdd
  std::int32_t calendarDate = 0;  // yyyymmdd
  std::uint16_t hhmm = 0;         // time of day, hours and minutes
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  unsigned char flag = ' ';       // flag character
};

inline constexpr unsigned char kFiller = 0xEE;
inline constexpr std::int16_t kDayRecordSize = 44;
inline constexpr std::int16_t kSecRecordSize = 51;
inline constexpr std::size_t kHeaderCountAt = 61;
inline constexpr std::size_t kHeaderSizeAt = 65;
inline constexpr std::size_t kHeaderSize = 80;

using record_support::PutLittleEndian;

// The field layout of the two record kinds, by offset.
inline void Encode(const DayRecord& r, unsigned char* at) {
  PutLittleEndian(at + 0, r.date);
  PutLittleEndian(at + 4, r.open);
  PutLittleEndian(at + 12, r.high);
  PutLittleEndian(at + 20, r.low);
  PutLittleEndian(at + 28, r.close);
  PutLittleEndian(at + 36, r.volume);
}

inline void Encode(const SecRecord& r, unsigned char* at) {
  PutLittleEndian(at + 0, r.tradeDate);
  PutLittleEndian(at + 4, r.calendarDate);
  PutLittleEndian(at + 8, r.hhmm);
  PutLittleEndian(at + 10, r.open);
  PutLittleEndian(at + 18, r.high);
  PutLittleEndian(at + 26, r.low);
  PutLittleEndian(at + 34, r.close);
  PutLittleEndian(at + 42, r.volume);
  at[50] = r.flag;
}

constexpr std::int16_t RecordSizeOf(const DayRecord*) { return kDayRecordSize; }
constexpr std::int16_t RecordSizeOf(const SecRecord*) { return kSecRecordSize; }

// Where the records go and what the header says, set by name:
//   BlockLayout().Start(5).RecordSize(60)
struct BlockLayout {
  std::int32_t start = 0;             // index of the block's first record in the data
  std::int16_t recordSize = 0;        // bytes from one record to the next; 0: the record's own
  std::optional<std::int32_t> count;  // the header's record count; default: the records given
  unsigned char* dataAt = nullptr;    // write the records here instead of into an own area

  BlockLayout& Start(std::int32_t value) { start = value; return *this; }
  BlockLayout& RecordSize(std::int16_t value) { recordSize = value; return *this; }
  BlockLayout& Count(std::int32_t value) { count = value; return *this; }
  BlockLayout& DataAt(unsigned char* value) { dataAt = value; return *this; }
};

template <typename Record>
class HistBlockFixture {
 public:
  explicit HistBlockFixture(const std::vector<Record>& records, BlockLayout layout = {})
      : header_(kHeaderSize, 0xA5) {
    const std::int16_t size = layout.recordSize != 0 ? layout.recordSize
                                                     : RecordSizeOf(static_cast<Record*>(nullptr));
    if (layout.start < 0 || size < RecordSizeOf(static_cast<Record*>(nullptr))) {
      throw std::invalid_argument("the fixture lays out whole records from a start >= 0");
    }
    PutLittleEndian(header_.data() + kHeaderCountAt,
                    layout.count.value_or(static_cast<std::int32_t>(records.size())));
    PutLittleEndian(header_.data() + kHeaderSizeAt, size);

    unsigned char* data = layout.dataAt;
    if (data == nullptr) {
      // One byte in front puts the records at an odd address.
      const auto bytes = (static_cast<std::size_t>(layout.start) + records.size()) * size;
      data_.assign(1 + bytes, kFiller);
      data = data_.data() + 1;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      unsigned char* at = data + (static_cast<std::size_t>(layout.start) + i) * size;
      std::memset(at, kFiller, static_cast<std::size_t>(size));
      Encode(records[i], at);
    }

    headerHolder_.bytes = header_.data();
    dataHolder_.bytes = data;
    block_.header = &headerHolder_;
    block_.data = &dataHolder_;
    block_.start = layout.start;
    hist_.block = &block_;
  }
  HistBlockFixture(const HistBlockFixture&) = delete;
  HistBlockFixture& operator=(const HistBlockFixture&) = delete;

  const HistDataAdaptor::HistDataStruct& hist() const { return hist_; }

  // Breaks one link of the chain from the HistDataStruct to the bytes.
  void DropBlock() { hist_.block = nullptr; }
  void DropHeaderHolder() { block_.header = nullptr; }
  void DropHeaderBytes() { headerHolder_.bytes = nullptr; }
  void DropDataHolder() { block_.data = nullptr; }
  void DropDataBytes() { dataHolder_.bytes = nullptr; }

 private:
  std::vector<unsigned char> header_;
  std::vector<unsigned char> data_;
  HistDataAdaptor::HistHolder headerHolder_;
  HistDataAdaptor::HistHolder dataHolder_;
  HistDataAdaptor::HistBlock block_;
  HistDataAdaptor::HistDataStruct hist_;
};

}  // namespace hist_test

#endif  // VOKUTIL_TESTS_SUPPORT_HIST_BLOCK_H
