// The module's owning reference: the one Ref of the project
// (include/corvane/python/reference.h), named in the module's namespace.
#pragma once

#include <corvane/python/reference.h>

namespace corvane::bonds {

using corvane::Ref;
using corvane::replace_field;

}  // namespace corvane::bonds
