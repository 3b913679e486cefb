// The `threads` option of a bulk call, as every threaded call reads it
// (corvane/python/thread_count.h): the stand-ins take the shared rule.
#pragma once

#include "corvane/python/thread_count.h"

namespace corvane::siblings {

using corvane::thread_count;

}  // namespace corvane::siblings
