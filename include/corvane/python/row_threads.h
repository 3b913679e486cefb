// Chunks of native work taken in turn by std::thread workers without the
// interpreter lock, used by the module's kernel and by the stand-ins alike.
// The calling thread waits for them, waking about every 20 ms with the lock
// held to do what the caller asks (run the signal handlers, report
// progress), and joins them. How the chunks are cut and how a failure is
// reported stay with the caller.
#pragma once

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

// What to do when not a single worker thread could be started.
enum class WithoutWorkers {
    give_up,   // take no chunk: the caller reports it
    run_here,  // the calling thread takes every chunk itself
};

struct RowThreadsOutcome {
    bool started = true;         // false: no worker started and nothing ran (give_up)
    std::exception_ptr failure;  // the first exception a chunk threw, if any
    std::int64_t workers = 0;    // the worker threads started: never more than the chunks
};

namespace detail {

struct RowThreadsRun {
    std::int64_t chunks = 0;
    std::atomic<std::int64_t> next{0};  // first chunk not yet taken
    std::atomic<bool> stop{false};      // a chunk threw, or on_wake asked to stop
    std::exception_ptr failure;         // under `mutex`
    int running = 0;                    // workers not finished, under `mutex`
    std::mutex mutex;
    std::condition_variable finished;

    template <class Work>
    void take_chunks(const Work& work) noexcept {
        for (;;) {
            const std::int64_t c = next.fetch_add(1);
            if (c >= chunks || stop.load()) return;
            try {
                work(c);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                stop.store(true);
            }
        }
    }
};

}  // namespace detail

// Calls work(c) once for every chunk c in [0, chunks) on up to `threads`
// worker threads, never more than there are chunks (at least one is tried),
// with the interpreter lock let go;
// `work` touches no Python object. When fewer threads start, the ones that
// did take every chunk; when none does, `without` decides. Meanwhile the
// calling thread, holding the lock, calls on_wake() about every 20 ms until
// it returns false: the workers then stop at their next chunk, as they do
// after the first exception a chunk throws. Every worker has been joined
// when this returns.
template <class Work, class OnWake>
RowThreadsOutcome run_row_threads(std::int64_t chunks, long long threads, WithoutWorkers without, const Work& work,
                                  OnWake&& on_wake) {
    detail::RowThreadsRun run;
    run.chunks = chunks;
    const std::int64_t workers = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, chunks));
    std::vector<std::thread> pool;
    bool alone = false;
    Py_BEGIN_ALLOW_THREADS
    try {
        pool.reserve(static_cast<size_t>(workers));
    } catch (...) {
        // emplace_back below fails the same way
    }
    for (std::int64_t t = 0; t < workers; ++t) {
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            ++run.running;
        }
        try {
            pool.emplace_back([&] {
                run.take_chunks(work);
                std::lock_guard<std::mutex> lock(run.mutex);
                --run.running;
                run.finished.notify_all();
            });
        } catch (...) {
            std::lock_guard<std::mutex> lock(run.mutex);
            --run.running;
            break;
        }
    }
    if (pool.empty()) {
        alone = true;
        if (without == WithoutWorkers::run_here) run.take_chunks(work);
    }
    Py_END_ALLOW_THREADS
    const auto started = static_cast<std::int64_t>(pool.size());
    if (alone && without == WithoutWorkers::give_up) return RowThreadsOutcome{false, nullptr, 0};
    bool waking = true;
    for (;;) {
        bool done = false;
        Py_BEGIN_ALLOW_THREADS
        {  // the mutex is let go before the interpreter lock is taken back
            std::unique_lock<std::mutex> lock(run.mutex);
            done = run.finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return run.running == 0; });
        }
        Py_END_ALLOW_THREADS
        if (done) break;
        if (waking && !on_wake()) {
            waking = false;
            run.stop.store(true);
        }
    }
    Py_BEGIN_ALLOW_THREADS
    for (std::thread& thread : pool) thread.join();
    Py_END_ALLOW_THREADS
    return RowThreadsOutcome{true, run.failure, started};
}

}  // namespace corvane
