// What vokutil.info_bars and vokutil.InfoBarStream share: the library's
// options from the face's translated ones, and its columns as arrays.
#ifndef VOKUTIL_PYTHON_INFO_BARS_H
#define VOKUTIL_PYTHON_INFO_BARS_H

#include <cstddef>

#include "bindings.h"
#include "columns.h"
#include "voKUtil/InfoBars.h"

namespace vokutil_python {

// The options of the dict that vokutil._info makes, every field asked for
// but open interest.
KUtil::InfoBarOptions OptionsOf(const nb::dict& options);

// The columns under the face's names; openInterest only `withOpenInterest`.
nb::dict ColumnsOf(KUtil::InfoBarColumns&& columns, bool withOpenInterest);

// The counts in the order of vokutil.InfoBarsSummary's fields.
nb::tuple CountsOf(const KUtil::BarsSummary& summary, std::size_t partialBars, std::size_t droppedBars,
                   std::size_t droppedTicks);

// vokutil.InfoBarStream's core (info_stream.cpp), added with the info bars.
void AddInfoStream(nb::module_& m);

}  // namespace vokutil_python

#endif  // VOKUTIL_PYTHON_INFO_BARS_H
