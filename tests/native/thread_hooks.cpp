// The worker-thread hooks: how many threads a run starts, and whether the
// ordered chunks of threaded schedule generation ever start a chunk whose
// place in the ring is still in use.
#include "thread_hooks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "corvane/python/row_threads.h"
#include "portfolio/ordered_chunks.hpp"

namespace corvane::bonds_tests {

PyObject* row_threads_started(PyObject*, PyObject* args) {
    long long chunks = 0, threads = 1;
    if (!PyArg_ParseTuple(args, "LL", &chunks, &threads)) return nullptr;
    std::atomic<std::int64_t> worked{0};
    const RowThreadsOutcome outcome = run_row_threads(
        chunks, threads, WithoutWorkers::run_here, [&](std::int64_t) { worked.fetch_add(1); }, [] { return true; });
    if (outcome.failure || worked.load() != chunks) {
        PyErr_SetString(PyExc_RuntimeError, "row_threads_started: not every chunk was worked once");
        return nullptr;
    }
    return PyLong_FromLongLong(outcome.workers);
}

namespace {

// The chunks' view of a run: what has been taken, what the calling thread
// worked, and the chunks that started too early.
struct OrderWatch {
    std::int64_t window = 0;
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::int64_t> taken{0};          // chunks taken, in order
    std::atomic<std::int64_t> highest_here{-1};  // the last chunk the calling thread worked
    std::atomic<std::int64_t> held{-1};          // the chunk a worker holds back
    std::atomic<std::int64_t> overtaken{0};

    void work(std::int64_t k) {
        // Chunk k shares its place with chunk k - window: that one must be taken.
        if (k >= window && taken.load() < k - window + 1) overtaken.fetch_add(1);
        if (std::this_thread::get_id() == caller) {
            // A worker holds a chunk back before the calling thread goes on.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (held.load() < 0 && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::int64_t seen = highest_here.load();
            while (seen < k && !highest_here.compare_exchange_weak(seen, k)) {
            }
            return;
        }
        std::int64_t none = -1;
        if (held.compare_exchange_strong(none, k)) hold(k);
    }

    // Holds chunk k until the calling thread has worked every chunk it may
    // while k is not done (up to k + window - 1), and a while longer in which
    // a fault would make it start chunk k + window, or until one overtook.
    void hold(std::int64_t k) const {
        using clock = std::chrono::steady_clock;
        const auto give_up = clock::now() + std::chrono::seconds(10);
        auto release = clock::time_point::max();
        while (clock::now() < std::min(give_up, release) && overtaken.load() == 0) {
            if (release == clock::time_point::max() && highest_here.load() >= k + window - 1)
                release = clock::now() + std::chrono::milliseconds(200);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

}  // namespace

PyObject* ordered_chunks_overtaken(PyObject*, PyObject* args) {
    long long chunks = 0, threads = 1;
    if (!PyArg_ParseTuple(args, "LL", &chunks, &threads)) return nullptr;
    OrderWatch watch;
    watch.window = siblings::chunk_window(threads);
    const int status = siblings::run_chunks_in_order(
        chunks, threads, [&](std::int64_t k) { watch.work(k); },
        [&](std::int64_t k, const std::exception_ptr&) {
            watch.taken.store(k + 1);
            return true;
        });
    if (status < 0) return nullptr;
    return PyLong_FromLongLong(watch.overtaken.load());
}

}  // namespace corvane::bonds_tests
