#include "paradox/fixture_builder.h"
