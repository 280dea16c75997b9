// The words of the extension's own messages. Bad input is a
// std::invalid_argument, which Python sees as ValueError; a library check's
// message is prefixed with the argument that gave the value ("freq: ...").
#ifndef VOKUTIL_PYTHON_WORDS_H
#define VOKUTIL_PYTHON_WORDS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vokutil_python {

// 'text' for a message, as Python's repr writes it, cut after 80 characters.
// Needs the GIL.
std::string Quote(std::string_view text);
// hhmmss with six digits: 93000 -> "093000".
std::string TimeText(std::uint32_t timeOfDay);

// Runs a library call and words its std::invalid_argument as the Python
// argument that gave the value: AsArgument("freq", ...) turns "unknown
// frequency '7m'; ..." into "freq: unknown frequency '7m'; ...".
template <typename Call>
auto AsArgument(const std::string& argument, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(argument + ": " + e.what());
  }
}

// A stream's message with the library's names of its calls as Python's:
// "<kind>::Push" -> "push", "::AdvanceTo" -> "advance_to", "::Finish" ->
// "finish", "::Restore" -> "unpickling" (kind: "BarStream", say).
std::string StreamWords(std::string text, std::string_view kind);

// A stream call with its messages in Python's words: bad input stays a
// ValueError, misuse (a call after finish, advance_to going back) is a
// RuntimeError.
template <typename Call>
auto StreamWorded(std::string_view kind, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(StreamWords(e.what(), kind));
  } catch (const std::logic_error& e) {
    throw std::runtime_error(StreamWords(e.what(), kind));
  }
}

}  // namespace vokutil_python

#endif  // VOKUTIL_PYTHON_WORDS_H
