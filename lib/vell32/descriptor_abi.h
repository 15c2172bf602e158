// The one place where a Description meets the C ABI: the seven element groups of CRTblDesc
// (layouts in vell32.h) are made from it here, and a caller's descriptor is checked against it.
#pragma once

#include <string>

#include "description.h"
#include "paradox/status.h"
#include "vell32/operations.h"
#include "vell32/vell32.h"

namespace vell {

DescriptorCounts countsOf(const Description& d);

// Copies the elements into the caller's arrays, after checking that the descriptor's path, type,
// rebuild name, counts and pointers fit this description. Writes nothing else.
px::Status fillArrays(CRTblDesc& desc, const std::string& cp932Path, const Description& d);

// Whether a filled descriptor describes this table exactly, byte for byte as fillArrays writes it
// (what VellRebuildTable is given).
px::Status matchesDescription(const CRTblDesc& desc, const std::string& cp932Path, const Description& d);

}  // namespace vell
