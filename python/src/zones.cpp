// The zone directories of the time-zone library, so the package can add the
// tzdata package's zone files behind the system's.
#include <string>
#include <vector>

#include "bindings.h"
#include "voKUtil/Zone.h"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace vokutil_python {

void AddZones(nanobind::module_& m) {
  m.def("_add_zone_directory", [](const std::string& directory) { KUtil::AddZoneDirectory(directory); },
        nanobind::arg("directory"));
  m.def("_zone_directories", &KUtil::ZoneDirectories);
}

}  // namespace vokutil_python
