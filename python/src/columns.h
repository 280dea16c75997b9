// Columns between numpy and the library's records: the arrays a function
// reads (borrowed, never copied) and the arrays it returns (owned by numpy
// once returned, so no result aliases memory the library frees).
#ifndef VOKUTIL_PYTHON_COLUMNS_H
#define VOKUTIL_PYTHON_COLUMNS_H

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "voKUtil/KUtil.h"
#include "voKUtil/WideTicks.h"

namespace vokutil_python {

namespace nb = nanobind;

// A one-dimensional contiguous column the caller keeps; the binding reads it
// in place. The Python layer converts other dtypes once, before the call.
template <typename T>
using In = nb::ndarray<const T, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
template <typename T>
using Out = nb::ndarray<nb::numpy, T, nb::ndim<1>>;

// Moves `values` into a numpy array that frees them with its last reference.
template <typename T>
Out<T> ToArray(std::vector<T>&& values) {
  auto* owned = new std::vector<T>(std::move(values));
  nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
  return Out<T>(owned->data(), {owned->size()}, owner);
}

// The column `name` of `columns`, of exactly the dtype T and `rows` long.
template <typename T>
In<T> Column(const nb::dict& columns, const char* name, size_t rows) {
  if (!columns.contains(name)) throw std::invalid_argument(std::string("missing column ") + name);
  In<T> column = nb::cast<In<T>>(columns[name]);
  if (column.shape(0) != rows) {
    throw std::invalid_argument(std::string("column ") + name + " holds " +
                                std::to_string(column.shape(0)) + " rows, not " +
                                std::to_string(rows));
  }
  return column;
}

// The integer column `name` of `columns` as T, `rows` long: the column itself
// when it is one of T; an integer column of another width checked and
// narrowed (or widened) by the library's one pass into a new array, a value
// that does not fit refused by row (KUtil::NarrowColumn). Other dtypes are
// left to Column.
template <typename T>
In<T> IntegerColumn(const nb::dict& columns, const char* name, size_t rows);
// The narrowing alone: a new numpy array of T, or no object (is_valid()
// false) when `given` is no integer column of another width.
template <typename T>
nb::object NarrowedArray(nb::handle given, const char* name, size_t rows);
extern template nb::object NarrowedArray<std::uint32_t>(nb::handle, const char*, size_t);
extern template nb::object NarrowedArray<std::int32_t>(nb::handle, const char*, size_t);
extern template nb::object NarrowedArray<std::int64_t>(nb::handle, const char*, size_t);
extern template In<std::uint32_t> IntegerColumn(const nb::dict&, const char*, size_t);
extern template In<std::int32_t> IntegerColumn(const nb::dict&, const char*, size_t);
extern template In<std::int64_t> IntegerColumn(const nb::dict&, const char*, size_t);

// An integer column of any width read in place, for the library's calls
// over WideTickColumns: the array held, its data described by `ref` (named
// `name`). No value when `given` is no one-dimensional contiguous integer
// array; a wrong length is refused as Column refuses it.
struct IntegerArray {
  nb::ndarray<nb::ro, nb::ndim<1>, nb::c_contig, nb::device::cpu> array;
  KUtil::IntegerColumnRef ref;
};
std::optional<IntegerArray> IntegerArrayOf(nb::handle given, const char* name, size_t rows);

// Number of rows of a column set: the length of its column `name`.
size_t Rows(const nb::dict& columns, const char* name);

// Second bars from and to the columns tradeDate, calendarDate, time, open,
// high, low, close, volume, flags, firstSeq, lastSeq.
std::vector<sec_K> SecBarsFrom(const nb::dict& columns);
nb::dict SecBarColumns(const std::vector<sec_K>& bars);
// The same for shared bars; null bars (slots without trading) are left out.
nb::dict SecBarColumns(const std::vector<std::shared_ptr<const sec_K>>& bars);

// Day bars from and to the columns date, open, high, low, close, volume.
std::vector<day_K> DayBarsFrom(const nb::dict& columns);
nb::dict DayBarColumns(const std::vector<day_K>& bars);
nb::dict DayBarColumns(const std::vector<std::shared_ptr<const day_K>>& bars);

// A slot or session list as the columns tradeDate, startDate, startTime,
// endDate, endTime.
nb::dict IntervalColumns(const std::vector<std::pair<sec_time, sec_time>>& intervals);

}  // namespace vokutil_python

#endif  // VOKUTIL_PYTHON_COLUMNS_H
