// Native work over the rows [0, n), cut into chunks that worker threads take
// in turn without the interpreter lock, for the stand-ins' bulk reads. The
// work touches plain memory and QuantLib values no other thread writes,
// never a Python object; the calling thread watches for signals meanwhile.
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

namespace corvane::siblings {

// Rows cut into `count` chunks of about equal size: chunk c is
// [begin(c), begin(c + 1)). There are enough of them for `threads` threads
// to share uneven rows evenly, and small enough for a run to stop soon
// after Ctrl-C.
struct RowChunks {
    std::int64_t rows = 0, count = 1;

    RowChunks(std::int64_t n, int threads) : rows(n) {
        const std::int64_t wanted = std::max<std::int64_t>(static_cast<std::int64_t>(threads) * 8, n / 16384);
        count = std::max<std::int64_t>(1, std::min(wanted, n / 256));
    }
    std::int64_t begin(std::int64_t c) const { return rows * c / count; }
};

namespace detail {

struct ChunkRun {
    std::atomic<std::int64_t> next{0};  // first chunk not yet taken
    std::atomic<bool> stop{false};      // a chunk threw, or a signal handler raised
    std::exception_ptr failure;         // the first exception a chunk threw, under `mutex`
    int running = 0;                    // workers not finished, under `mutex`
    std::mutex mutex;
    std::condition_variable finished;

    template <class Work>
    void take_chunks(const RowChunks& chunks, const Work& work) noexcept {
        for (;;) {
            const std::int64_t c = next.fetch_add(1);
            if (c >= chunks.count || stop.load()) return;
            try {
                work(c, chunks.begin(c), chunks.begin(c + 1));
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                stop.store(true);
            }
        }
    }
};

}  // namespace detail

// Calls work(c, begin, end) once for every chunk of `chunks` on `threads`
// worker threads, with the interpreter lock let go, while the calling thread
// runs the signal handlers about every 20 ms. False with the exception set
// when a handler raised (Ctrl-C): the workers stop at their next chunk. The
// first exception a chunk throws stops the chunks not yet started and is
// thrown again here, on the calling thread, once every worker has finished.
template <class Work>
bool run_chunks_unlocked(const RowChunks& chunks, int threads, const Work& work) {
    detail::ChunkRun run;
    const int workers = static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), chunks.count));
    std::vector<std::thread> pool;
    bool interrupted = false;
    Py_BEGIN_ALLOW_THREADS
    try {
        pool.reserve(static_cast<size_t>(workers));
    } catch (...) {
        // emplace_back below fails the same way
    }
    for (int t = 0; t < workers; ++t) {
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            ++run.running;
        }
        try {
            pool.emplace_back([&] {
                run.take_chunks(chunks, work);
                std::lock_guard<std::mutex> lock(run.mutex);
                --run.running;
                run.finished.notify_all();
            });
        } catch (...) {
            // Fewer workers: the ones that started take every chunk.
            std::lock_guard<std::mutex> lock(run.mutex);
            --run.running;
            break;
        }
    }
    // With no worker at all, this thread takes every chunk.
    if (pool.empty()) run.take_chunks(chunks, work);
    Py_END_ALLOW_THREADS
    for (;;) {
        bool done = false;
        Py_BEGIN_ALLOW_THREADS
        {  // the mutex is let go before the interpreter lock is taken back
            std::unique_lock<std::mutex> lock(run.mutex);
            done = run.finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return run.running == 0; });
        }
        Py_END_ALLOW_THREADS
        if (done) break;
        if (!interrupted && PyErr_CheckSignals() < 0) {
            interrupted = true;
            run.stop.store(true);
        }
    }
    Py_BEGIN_ALLOW_THREADS
    for (std::thread& thread : pool) thread.join();
    Py_END_ALLOW_THREADS
    if (interrupted) return false;
    if (run.failure) std::rethrow_exception(run.failure);
    return true;
}

}  // namespace corvane::siblings
