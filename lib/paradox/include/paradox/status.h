// The format library's name for the shared status (mervo/status.h): what failed and where.
#pragma once

#include "mervo/status.h"

namespace px {

using mervo::Code;
using mervo::Status;

}  // namespace px
