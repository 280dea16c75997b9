// The one reader of little-endian binary fields: whatever the alignment of
// the bytes and the byte order of the machine, a field is assembled byte by
// byte and copied into its type, never read through a cast pointer.
#ifndef VOKUTIL_SRC_HIST_LITTLE_ENDIAN_H
#define VOKUTIL_SRC_HIST_LITTLE_ENDIAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace KUtil::detail {

template <std::size_t Size> struct UnsignedOfSize;
template <> struct UnsignedOfSize<1> { using type = std::uint8_t; };
template <> struct UnsignedOfSize<2> { using type = std::uint16_t; };
template <> struct UnsignedOfSize<4> { using type = std::uint32_t; };
template <> struct UnsignedOfSize<8> { using type = std::uint64_t; };

// The T stored little-endian in the sizeof(T) bytes at `at`.
template <typename T>
T ReadLittleEndian(const unsigned char* at) {
  static_assert(std::is_trivially_copyable_v<T>, "a binary field is plain bytes");
  using Bits = typename UnsignedOfSize<sizeof(T)>::type;
  Bits bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<Bits>(Bits{at[i]} << (8 * i));
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_HIST_LITTLE_ENDIAN_H
