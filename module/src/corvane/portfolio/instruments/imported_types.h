// The NumPy and sibling types the module relies on: imported once at
// module initialisation, size-checked, and kept for the life of the process.
#pragma once

namespace corvane::bonds {

// Imports every type, module by module, in a fixed order, storing each in
// its ModuleState field. False with an exception set on the first failure.
bool import_types() noexcept;

}  // namespace corvane::bonds
