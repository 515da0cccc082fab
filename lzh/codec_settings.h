// The codec settings of a run now live with the old file drivers (lzh/legacy_file_drivers.h),
// which go away once their callers have moved to lzh/codec.h.
#pragma once

#include "lzh/legacy_file_drivers.h"
