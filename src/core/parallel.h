#pragma once

// run_parallel, usable_cores and the thread-start test seam live in the base
// layer, so that the readers below the core share them.
#include "base/parallel.h"
