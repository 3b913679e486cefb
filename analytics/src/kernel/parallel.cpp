// Row work cut into chunks for the shared worker threads, with signals,
// progress and a worker's exception reported the kernel's way.
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>

#include "corvane/python/reference.h"
#include "corvane/python/row_threads.h"
#include "corvane/python/thread_count.h"

namespace corvane::bonds_kernel {
namespace {

// Sets the Python exception for a chunk's `failure`: MemoryError for an
// allocation that failed, RuntimeError with the message otherwise.
void raise_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native error in a worker thread");
    }
}

// Calls progress(done, n); -1 with an exception set if it raised.
int report(PyObject* progress, std::int64_t done, std::int64_t n) {
    if (progress == Py_None) return 0;
    Ref result =
        Ref::steal(PyObject_CallFunction(progress, "LL", static_cast<long long>(done), static_cast<long long>(n)));
    return result ? 0 : -1;
}

}  // namespace

int run_rows(std::int64_t n, long long threads, PyObject* progress, const RowWork& work) {
    if (n <= 0) return report(progress, 0, 0);
    threads = std::clamp<long long>(threads, 1, max_threads);
    // Chunks small enough to share the work evenly and to stop quickly;
    // run_row_threads starts no more threads than there are chunks.
    const std::int64_t chunk = std::clamp<std::int64_t>(n / (threads * 16), 64, 8192);
    std::atomic<std::int64_t> done{0};  // rows finished, a chunk that threw included
    struct Finished {
        std::atomic<std::int64_t>& done;
        std::int64_t rows;
        ~Finished() { done.fetch_add(rows); }
    };
    int status = 0;
    const RowThreadsOutcome outcome =
        run_row_threads((n + chunk - 1) / chunk, threads, WithoutWorkers::give_up,
                        [&](std::int64_t c) {
                            const std::int64_t begin = c * chunk;
                            const std::int64_t end = std::min(begin + chunk, n);
                            const Finished finished{done, end - begin};
                            work(begin, end);
                        },
                        [&] {
                            if (PyErr_CheckSignals() < 0 || report(progress, done.load(), n) < 0) status = -1;
                            return status == 0;
                        });
    if (!outcome.started) {
        PyErr_SetString(PyExc_RuntimeError, "could not start a worker thread");
        return -1;
    }
    if (status == 0 && outcome.failure) {
        raise_failure(outcome.failure);
        status = -1;
    }
    if (status == 0 && (PyErr_CheckSignals() < 0 || report(progress, n, n) < 0)) status = -1;
    return status;
}

}  // namespace corvane::bonds_kernel
