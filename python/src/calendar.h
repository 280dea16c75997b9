// The calendar objects of the module: vokutil.SessionTemplate and
// vokutil.Calendar are these classes themselves.
#ifndef VOKUTIL_PYTHON_CALENDAR_H
#define VOKUTIL_PYTHON_CALENDAR_H

#include <string>

#include "voKUtil/TradingCalendar.h"

namespace vokutil_python {

// A product's sessions; compared and pickled through its text.
struct Template {
  KUtil::SessionTemplate value;

  std::string Text() const { return KUtil::FormatSessionTemplate(value); }
};

// A checked trading calendar with its index, built once, so that a query
// costs the same with thousands of holidays as with none; compared and
// pickled through its text.
struct Calendar {
  KUtil::IndexedCalendar index;

  explicit Calendar(const KUtil::TradingCalendar& calendar) : index(calendar) {}
  const KUtil::TradingCalendar& Value() const { return index.Calendar(); }
  std::string Text() const { return KUtil::FormatCalendar(Value()); }
};

}  // namespace vokutil_python

#endif  // VOKUTIL_PYTHON_CALENDAR_H
