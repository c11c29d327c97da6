#pragma once

// The checked cursor sits in the foundation, so that the stream-parser base can hand one to a
// step; dissectors include it by this path.
#include "foundation/byte_reader.h"
