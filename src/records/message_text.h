// The words of the library's own error messages: values quoted and numbers
// written so that a reader can type them back.
#ifndef VOKUTIL_SRC_RECORDS_MESSAGE_TEXT_H
#define VOKUTIL_SRC_RECORDS_MESSAGE_TEXT_H

#include <string>
#include <string_view>

namespace KUtil::detail {

// 'text', with control characters, quotes, backslashes and bytes that are
// not UTF-8 escaped (\n, \x01, \xff), and text past 80 characters cut short
// with "...".
std::string QuoteText(std::string_view text);

// A double in plain fixed notation, the shortest that reads back as the
// same value (100000, 0.0001); nan, inf and -inf as such.
std::string NumberText(double value);

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_RECORDS_MESSAGE_TEXT_H
