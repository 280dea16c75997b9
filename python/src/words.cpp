/*
 * Turns values and library messages into the text Python callers see in errors: quoted arguments,
 * padded times, and Python names for C++ stream calls.
 */
#include "words.h"

#include <nanobind/nanobind.h>

#include <cstdio>
#include <utility>

namespace vokutil_python {

namespace nb = nanobind;

std::string Quote(std::string_view text) {
  // Python's own repr escapes what it must; long text is cut first.
  constexpr Py_ssize_t kMostShown = 80;
  // Needs the GIL, since it makes Python objects. Length and cut then count characters, not bytes,
  // so no UTF-8 sequence is split.
  nb::str value(text.data(), text.size());
  const bool cut = static_cast<Py_ssize_t>(nb::len(value)) > kMostShown;
  if (cut) value = nb::str(value[nb::slice(Py_ssize_t{0}, kMostShown)]);
  return std::string(nb::repr(value).c_str()) + (cut ? "..." : "");
}

std::string TimeText(std::uint32_t timeOfDay) {
  // Ten digits, the longest uint32, still fit; 93000 gives "093000".
  char text[16];
  std::snprintf(text, sizeof text, "%06u", timeOfDay);
  return text;
}

std::string StreamWords(std::string text, std::string_view kind) {
  for (const auto& [call, word] : {std::pair<std::string_view, std::string_view>{"::Push", "push"},
                                   {"::AdvanceTo", "advance_to"},
                                   {"::Finish", "finish"},
                                   {"::Restore", "unpickling"}}) {
    const std::string from = std::string(kind) + std::string(call);
    // Replaces the first match per call: with kind "BarStream", "BarStream::Push" becomes "push".
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), word);
  }
  return text;
}

}  // namespace vokutil_python
