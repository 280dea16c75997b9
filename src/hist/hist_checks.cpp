// The check that a historical block's header names only records that lie
// in its data, made before any record is read.
#include <stdexcept>
#include <string>

#include "records/little_endian.h"
#include "voKUtil/Hist.h"

namespace KUtil {
namespace {

// Header fields that bound what the transforms read.
constexpr std::size_t kRecordCountAt = 61;  // signed 32-bit
constexpr std::size_t kRecordSizeAt = 65;   // signed 16-bit
// Bytes a record of each kind must hold: the day record ends with its volume
// at 36, the second record with its flag character at 50.
constexpr std::int64_t kDayRecordBytes = 44;
constexpr std::int64_t kSecRecordBytes = 51;

}  // namespace

void CheckHistBlock(HistRecordKind kind, const unsigned char* header, std::size_t headerBytes,
                    std::int32_t start, std::size_t dataBytes) {
  if (kind != HistDayRecords && kind != HistSecRecords) {
    throw std::invalid_argument("record kind: " + std::to_string(static_cast<int>(kind)) +
                                " is neither day nor second records");
  }
  if (header == nullptr || headerBytes < HistHeaderBytes) {
    throw std::invalid_argument("header: " + std::to_string(header ? headerBytes : 0) +
                                " bytes, a header holds " + std::to_string(HistHeaderBytes) +
                                " or more");
  }
  const std::int64_t count = detail::LoadLittleEndian<std::int32_t>(header + kRecordCountAt);
  const std::int64_t size = detail::LoadLittleEndian<std::int16_t>(header + kRecordSizeAt);
  if (count < 0) throw std::invalid_argument("header: negative record count " + std::to_string(count));
  if (start < 0) throw std::invalid_argument("start: " + std::to_string(start) + " is negative");
  const bool day = kind == HistDayRecords;
  const std::int64_t least = day ? kDayRecordBytes : kSecRecordBytes;
  if (count > 0 && size < least) {
    throw std::invalid_argument("header: record size " + std::to_string(size) +
                                " is below the " + std::to_string(least) + " bytes of a " +
                                (day ? "day" : "second") + " record");
  }
  // count < 2^31, start < 2^31 and size < 2^15: the product stays below 2^47.
  const std::int64_t needed = count == 0 ? 0 : (start + count) * size;
  if (needed > static_cast<std::int64_t>(dataBytes)) {
    throw std::invalid_argument("data: " + std::to_string(dataBytes) + " bytes, but records " +
                                std::to_string(start) + " to " + std::to_string(start + count) +
                                " of " + std::to_string(size) + " bytes need " +
                                std::to_string(needed));
  }
}

}  // namespace KUtil
