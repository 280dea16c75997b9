/*
 * Turns values into text for error messages. Text is walked one character at a time, a valid UTF-8
 * sequence being copied whole and a control or stray byte written as a hex escape, so the quoted
 * result is itself valid UTF-8. Doubles are written in fixed notation, with the non-finite ones
 * answered first.
 */
#include "records/message_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace KUtil::detail {
namespace {

// The length of the UTF-8 sequence that starts `text` at `i`, or 0 when the
// bytes there are not one (overlong forms and surrogates included).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t least = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    code = code << 6 | (byte(i + k) & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below the 0x800 that needs three bytes, and is refused.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

}  // namespace KUtil::detail

namespace KUtil {

std::string QuoteText(std::string_view text, std::size_t longest) {
  std::string out = "'";
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++shown) {
    // Tested only while text remains, so exactly `longest` characters get no dots. A whole
    // sequence or an escaped byte counts as one.
    if (shown == longest) {
      out += "...";
      break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const std::size_t length = detail::Utf8Length(text, i)) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    ++i;
    if (c < 0x20 || c >= 0x7F) {
      // Backslash, x, two digits and the terminating zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

}  // namespace KUtil

namespace KUtil::detail {

std::string NumberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[400];  // the longest fixed form of a double is about 330 characters
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  // to_chars writes no terminating zero, so result.ptr marks the end.
  return std::string(text, result.ptr);
}

}  // namespace KUtil::detail
