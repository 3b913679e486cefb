// Native work over the rows [0, n), cut into chunks that worker threads take
// in turn, for the stand-ins' bulk reads. The caller lets go of the
// interpreter lock around it: the work touches plain memory and QuantLib
// values no other thread writes, never a Python object.
#pragma once

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::siblings {

// Rows cut into `count` chunks of about equal size: chunk c is
// [begin(c), begin(c + 1)).
struct RowChunks {
    std::int64_t rows = 0, count = 1;

    // Enough chunks for `threads` threads to share uneven rows evenly.
    RowChunks(std::int64_t n, int threads) : rows(n) {
        const std::int64_t wanted = threads <= 1 ? 1 : static_cast<std::int64_t>(threads) * 8;
        count = std::max<std::int64_t>(1, std::min(wanted, n / 256));
    }
    std::int64_t begin(std::int64_t c) const { return rows * c / count; }
};

// Calls work(c, begin, end) once for every chunk of `chunks`, on up to
// `threads` threads (the calling one among them). The first exception a
// chunk throws stops the chunks not yet started and is thrown again here,
// on the calling thread, after every thread has finished.
template <class Work>
void run_chunks(const RowChunks& chunks, int threads, const Work& work) {
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex first_mutex;
    auto take_chunks = [&]() noexcept {
        for (;;) {
            const std::int64_t c = next.fetch_add(1);
            if (c >= chunks.count || failed.load()) return;
            try {
                work(c, chunks.begin(c), chunks.begin(c + 1));
            } catch (...) {
                std::lock_guard<std::mutex> lock(first_mutex);
                if (!first) first = std::current_exception();
                failed.store(true);
            }
        }
    };
    const int helpers = static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), chunks.count)) - 1;
    std::vector<std::thread> pool;
    try {
        pool.reserve(static_cast<size_t>(helpers));
        for (int t = 0; t < helpers; ++t) pool.emplace_back(take_chunks);
    } catch (...) {
        // Fewer helpers than asked: the threads that did start, and this one,
        // take every chunk.
    }
    take_chunks();
    for (std::thread& thread : pool) thread.join();
    if (first) std::rethrow_exception(first);
}

// run_chunks with the interpreter lock let go for the run and taken back
// before an exception of the work is thrown again.
template <class Work>
void run_chunks_unlocked(const RowChunks& chunks, int threads, const Work& work) {
    std::exception_ptr error;
    Py_BEGIN_ALLOW_THREADS
    try {
        run_chunks(chunks, threads, work);
    } catch (...) {
        error = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (error) std::rethrow_exception(error);
}

}  // namespace corvane::siblings
