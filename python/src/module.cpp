// The vokutil extension module: converts columns, releases the GIL around
// every library call, and words the library's std::invalid_argument as the
// Python argument it concerns (nanobind raises it as ValueError).
#include "bindings.h"
#include "columns.h"

namespace vokutil_python {
namespace {

// What C++ sees of a column: its first byte, so tests can tell that a
// column reached the library without a copy.
std::uintptr_t AddressOf(nb::ndarray<nb::ro, nb::device::cpu> column) {
  return reinterpret_cast<std::uintptr_t>(column.data());
}

}  // namespace
}  // namespace vokutil_python

NB_MODULE(_core, m) {
  using namespace vokutil_python;
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const std::out_of_range& e) {
      // A time stamp outside the zone database's range is bad input too.
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  // Objects that test or user modules still hold when the interpreter ends
  // are not freed by Python's shutdown; that is no leak of the binding.
  nb::set_leak_warnings(false);
  m.attr("INVALID") = KUtil::InvalidValue;
  m.attr("INVALID_DOUBLE") = KUtil::InvalidDoubleValue;
  m.attr("REAL_BAR_FLAG") = KUtil::RealBarFlag;
  m.def("_address_of", &AddressOf, nb::arg("column").noconvert());
  AddDayTools(m);
  AddLadder(m);
  AddCalendar(m);
  AddOneDay(m);
  AddInfoBars(m);
  AddStream(m);
#if VOKUTIL_PYTHON_ZONES
  AddZones(m);
#endif
}
