// The library's one reader and writer of little-endian binary fields. Buffers and
// blocks are byte runs without alignment; fields are copied out of them,
// never read through a cast pointer.
#ifndef VOKUTIL_SRC_RECORDS_LITTLE_ENDIAN_H
#define VOKUTIL_SRC_RECORDS_LITTLE_ENDIAN_H

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace KUtil::detail {

static_assert(std::endian::native == std::endian::little ||
                  std::endian::native == std::endian::big,
              "mixed-endian platforms are not supported");

// The T stored little-endian at `p`, which need not be aligned.
template <typename T>
T LoadLittleEndian(const unsigned char* p) noexcept {
  static_assert(std::is_arithmetic_v<T>, "fields are integers or IEEE doubles");
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    std::reverse(bytes, bytes + sizeof(T));
  }
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Appends the T little-endian to `out`.
template <typename T, typename Bytes>
void StoreLittleEndian(T value, Bytes& out) {
  static_assert(std::is_arithmetic_v<T>, "fields are integers or IEEE doubles");
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    std::reverse(bytes, bytes + sizeof(T));
  }
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_RECORDS_LITTLE_ENDIAN_H
