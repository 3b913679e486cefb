// Chunked row work on std::thread workers, with the calling thread checking
// for signals about every 20 ms.
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "../support/reference.h"

namespace corvane::bonds_kernel {
namespace {

struct Shared {
    std::int64_t n = 0, chunk = 1;
    std::atomic<std::int64_t> next{0};      // first row not yet taken
    std::atomic<std::int64_t> done{0};      // rows finished
    std::atomic<bool> stop{false};          // asked to stop early
    std::atomic<int> running{0};
    std::exception_ptr failure;             // the first exception a chunk threw, under `mutex`
    std::mutex mutex;
    std::condition_variable finished;
};

void worker(Shared& shared, const RowWork& work) {
    while (!shared.stop.load(std::memory_order_relaxed)) {
        const std::int64_t begin = shared.next.fetch_add(shared.chunk);
        if (begin >= shared.n) break;
        const std::int64_t end = std::min(begin + shared.chunk, shared.n);
        try {
            work(begin, end);
        } catch (...) {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (!shared.failure) shared.failure = std::current_exception();
            shared.stop.store(true);
        }
        shared.done.fetch_add(end - begin);
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.running.fetch_sub(1);
    shared.finished.notify_all();
}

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
    bonds::Ref result = bonds::Ref::steal(PyObject_CallFunction(progress, "LL", static_cast<long long>(done),
                                                                static_cast<long long>(n)));
    return result ? 0 : -1;
}

}  // namespace

int run_rows(std::int64_t n, int threads, PyObject* progress, const RowWork& work) {
    if (n <= 0) return report(progress, 0, 0);
    Shared shared;
    shared.n = n;
    threads = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, n)));
    // Chunks small enough to share the work evenly and to stop quickly.
    shared.chunk = std::clamp<std::int64_t>(n / (static_cast<std::int64_t>(threads) * 16), 64, 8192);
    std::vector<std::thread> pool;
    int failed = 0;
    Py_BEGIN_ALLOW_THREADS
    try {
        pool.reserve(static_cast<size_t>(threads));
        for (int t = 0; t < threads; ++t) {
            shared.running.fetch_add(1);
            try {
                pool.emplace_back(worker, std::ref(shared), std::cref(work));
            } catch (...) {
                shared.running.fetch_sub(1);
                if (pool.empty()) throw;
                break;
            }
        }
    } catch (...) {
        failed = 1;
    }
    Py_END_ALLOW_THREADS
    if (failed) {
        PyErr_SetString(PyExc_RuntimeError, "could not start a worker thread");
        return -1;
    }
    int status = 0;
    for (;;) {
        bool all_done = false;
        Py_BEGIN_ALLOW_THREADS
        {  // the mutex is let go before the interpreter lock is taken back
            std::unique_lock<std::mutex> lock(shared.mutex);
            all_done = shared.finished.wait_for(lock, std::chrono::milliseconds(20),
                                                [&] { return shared.running.load() == 0; });
        }
        Py_END_ALLOW_THREADS
        if (all_done) break;
        if (status == 0 && (PyErr_CheckSignals() < 0 || report(progress, shared.done.load(), n) < 0)) {
            status = -1;
            shared.stop.store(true);
        }
    }
    Py_BEGIN_ALLOW_THREADS
    for (std::thread& thread : pool) thread.join();
    Py_END_ALLOW_THREADS
    if (status == 0 && shared.failure) {
        raise_failure(shared.failure);
        status = -1;
    }
    if (status == 0 && (PyErr_CheckSignals() < 0 || report(progress, n, n) < 0)) status = -1;
    return status;
}

}  // namespace corvane::bonds_kernel
