// NumPy's native headers, compiled for the NumPy 1.23 native API (the
// target version is set by the build). Only module initialisation runs
// NumPy's import procedure; every other file reads array records through
// the headers' inline accessors.
#pragma once

#define PY_ARRAY_UNIQUE_SYMBOL corvane_bonds_ARRAY_API
#ifndef CORVANE_BONDS_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
