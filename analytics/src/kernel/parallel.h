// Runs row-wise work over [0, n) on worker threads without the interpreter
// lock, while the calling thread watches for signals and reports progress.
#pragma once

#include <Python.h>

#include <cstdint>
#include <functional>

namespace corvane::bonds_kernel {

// Work on rows [begin, end): touches plain memory only (no Python object, no
// QuantLib object). An exception it throws stops the run.
using RowWork = std::function<void(std::int64_t begin, std::int64_t end)>;

// Runs `work` over [0, n) on `threads` threads (at least 1, at most
// max_threads and the chunks the rows are cut into). Between chunks
// the calling thread takes the interpreter lock, runs the signal handlers
// (Ctrl-C raises KeyboardInterrupt there) and calls `progress(done, n)` when
// it is not None. 0 on success; -1 with an exception set after a signal
// handler or the progress callback raised, or the work threw (MemoryError
// for std::bad_alloc, RuntimeError with its message otherwise): the workers
// then stop at their next chunk and are joined before returning.
int run_rows(std::int64_t n, long long threads, PyObject* progress, const RowWork& work);

}  // namespace corvane::bonds_kernel
