// Historical blocks: packed day and second records into shared bars.
//
// The historical-data component describes a block with a HistDataStruct:
//   HistDataStruct.block -> HistBlock
//     .header -> HistHolder .bytes -> header bytes (record count at byte 61,
//                                     record size at byte 65, unaligned)
//     .start  the index of the block's first record within the data
//     .data   -> HistHolder .bytes -> the packed records
// Record i of the block begins at data + (start + i) * size. All integers and
// doubles are little-endian and read byte by byte, whatever their alignment.
//
// Day record:    date i32 @0, open @4, high @12, low @20, close @28, volume @36
// Second record: tradeDate i32 @0, calendarDate i32 @4, hhmm u16 @8, open @10,
//                high @18, low @26, close @34, volume @42, flag char @50
// (prices and volume are doubles). A second bar gets timeOfDay hhmm * 100,
// flags = the flag character as a signed 8-bit number - 32 (a space gives 0,
// "0" gives 0x10), and firstSeq = lastSeq = -1.
#ifndef VOKUTIL_HIST_H
#define VOKUTIL_HIST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "voKUtil/Export.h"
#include "voKUtil/Records.h"

namespace HistDataAdaptor {

// A holder of one byte area of a block: its header or its packed records.
struct HistHolder {
  const void* owner = nullptr;           // the historical-data component's own
  const unsigned char* bytes = nullptr;  // first byte of the area
};

// One block of historical records. The members marked as the component's
// own are never read here.
struct HistBlock {
  const void* owner = nullptr;              // the component's own
  const HistHolder* header = nullptr;       // holder of the header bytes
  std::uint64_t reserved = 0;               // the component's own
  std::int32_t start = 0;                   // index of the first record in the data
  std::int32_t reserved2 = 0;               // the component's own
  const HistHolder* data = nullptr;         // holder of the packed records
};

// What the historical-data component hands over: the block it describes.
struct HistDataStruct {
  const HistBlock* block = nullptr;
};

static_assert(sizeof(void*) == 8, "historical blocks hold 8-byte pointers");
static_assert(offsetof(HistHolder, bytes) == 8, "HistHolder layout");
static_assert(offsetof(HistBlock, header) == 8, "HistBlock layout");
static_assert(offsetof(HistBlock, start) == 24, "HistBlock layout");
static_assert(offsetof(HistBlock, data) == 32, "HistBlock layout");
static_assert(offsetof(HistDataStruct, block) == 0, "HistDataStruct layout");
static_assert(std::is_standard_layout<HistBlock>::value &&
                  std::is_standard_layout<HistHolder>::value &&
                  std::is_standard_layout<HistDataStruct>::value,
              "the block objects map onto the component's bytes");

}  // namespace HistDataAdaptor

namespace KUtil {

// Day bars of a block, prices times dpFactor, volumes as stored. lotSize is
// accepted and not used. An empty vector when the block has no header (or no
// block or data at all); std::length_error when its record count is negative.
VOKUTIL_API std::vector<std::shared_ptr<const day_K>> TransformDayKWithDP(
    const HistDataAdaptor::HistDataStruct& hist, double lotSize, double dpFactor);
// Day bars of a block, prices as stored, volumes times lotSize.
VOKUTIL_API std::vector<std::shared_ptr<const day_K>> TransformDayKWithLotSize(
    const HistDataAdaptor::HistDataStruct& hist, double lotSize);
// Second bars of a block, prices times dpFactor, volumes as stored. lotSize
// is accepted and not used. Time 930 becomes timeOfDay 93000.
VOKUTIL_API std::vector<std::shared_ptr<const sec_K>> TransformSecKWithDP(
    const HistDataAdaptor::HistDataStruct& hist, double lotSize, double dpFactor);
// Second bars of a block, prices as stored, volumes times lotSize.
VOKUTIL_API std::vector<std::shared_ptr<const sec_K>> TransformSecKWithLotSize(
    const HistDataAdaptor::HistDataStruct& hist, double lotSize);

// The kinds of record a block holds.
enum HistRecordKind : std::int32_t {
  HistDayRecords = 0,
  HistSecRecords = 1,
};

// The bytes of a block's header up to and including its record size.
inline constexpr std::size_t HistHeaderBytes = 67;

// Checks, before any record is read, that a block whose header is
// `headerBytes` bytes at `header` and whose packed records are `dataBytes`
// bytes names only records that lie in the data: a header of 67 bytes or
// more, a record count and `start` not negative, a record size that holds a
// record of `kind` (44 bytes for a day, 51 for a second record), and
// (start + count) * size bytes of data. Throws std::invalid_argument naming
// the field: "data: 131 bytes, but records 0 to 3 of 44 bytes need 132".
VOKUTIL_API void CheckHistBlock(HistRecordKind kind, const unsigned char* header,
                                std::size_t headerBytes, std::int32_t start,
                                std::size_t dataBytes);

}  // namespace KUtil

#endif  // VOKUTIL_HIST_H
