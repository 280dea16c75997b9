// The words of the library's own error messages: values quoted and numbers
// written so that a reader can type them back.
#ifndef VOKUTIL_SRC_RECORDS_MESSAGE_TEXT_H
#define VOKUTIL_SRC_RECORDS_MESSAGE_TEXT_H

#include <string>
#include <string_view>

#include "voKUtil/Records.h"

namespace KUtil::detail {

// A value quoted in the library's messages: KUtil::QuoteText, 80 characters.
inline std::string QuoteText(std::string_view text) { return KUtil::QuoteText(text, 80); }

// A double in plain fixed notation, the shortest that reads back as the
// same value (100000, 0.0001); nan, inf and -inf as such.
std::string NumberText(double value);

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_RECORDS_MESSAGE_TEXT_H
