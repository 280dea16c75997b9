// Value and shared-pointer series are read through one accessor, so both
// forms of an operation run the same code on the records their elements
// designate.
#ifndef VOKUTIL_SRC_RECORDS_RECORD_OF_H
#define VOKUTIL_SRC_RECORDS_RECORD_OF_H

#include <memory>

namespace KUtil::detail {

// The record an element designates: the value itself, or what a shared
// pointer points to (null for a null pointer).
template <typename T>
const T* RecordOf(const T& value) { return &value; }
template <typename T>
const T* RecordOf(const std::shared_ptr<const T>& pointer) { return pointer.get(); }

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_RECORDS_RECORD_OF_H
