// The vokutil extension module: converts columns, releases the GIL around
// every library call, and words the library's std::invalid_argument as the
// Python argument it concerns (nanobind raises it as ValueError).
#include <nanobind/stl/string.h>

#include "bindings.h"
#include "columns.h"

namespace vokutil_python {
namespace {

// What C++ sees of a column: its first byte, so tests can tell that a
// column reached the library without a copy.
std::uintptr_t AddressOf(nb::ndarray<nb::ro, nb::device::cpu> column) {
  return reinterpret_cast<std::uintptr_t>(column.data());
}

// An integer column of any width as uint32, int32 or int64 (`to`), by the
// library's checked narrowing: the column itself when it already is one.
nb::object Narrow(nb::handle column, const std::string& to, const std::string& name) {
  const size_t rows = nb::len(column);
  nb::object narrowed;
  if (to == "uint32") {
    narrowed = NarrowedArray<std::uint32_t>(column, name.c_str(), rows);
  } else if (to == "int32") {
    narrowed = NarrowedArray<std::int32_t>(column, name.c_str(), rows);
  } else if (to == "int64") {
    narrowed = NarrowedArray<std::int64_t>(column, name.c_str(), rows);
  } else {
    throw std::invalid_argument("narrow: " + to + " is not uint32, int32 or int64");
  }
  return narrowed.is_valid() ? narrowed : nb::borrow(column);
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
  m.def("find_stamp_unit",
        [](In<std::int64_t> stamps, std::int64_t perSecond) {
          nb::gil_scoped_release released;
          return KUtil::FindStampUnit(stamps.data(), stamps.shape(0), perSecond);
        },
        nb::arg("stamps").noconvert(), nb::arg("per_second"));
  m.def("narrow", &Narrow,
        nb::sig("def narrow(column: numpy.typing.NDArray[numpy.integer], to: typing.Literal['uint32', 'int32', "
                "'int64'], name: str) -> numpy.typing.NDArray[numpy.integer]"),
        nb::arg("column").noconvert(), nb::arg("to"), nb::arg("name"));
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
