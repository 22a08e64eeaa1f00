// The layout of the resource table that the build generates for each
// executable (cmake/resource_table.cmake). Only the generated table and the
// resource lookup use it.
#pragma once

#include <cstddef>

#include "platform/resources.h"

namespace tovren {

struct ResourceTable {
  const ResourceRecord* records = nullptr;
  std::size_t count = 0;
};

// Defined by the generated table of the executable. Declared weak so that an
// executable built without a table links too, and then has no resources.
extern const ResourceTable kExecutableResources __attribute__((weak));

}  // namespace tovren
