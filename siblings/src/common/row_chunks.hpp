// Native work over the rows [0, n), cut into chunks that worker threads take
// in turn without the interpreter lock, for the stand-ins' bulk reads. The
// work touches plain memory and QuantLib values no other thread writes,
// never a Python object; the calling thread watches for signals meanwhile.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "corvane/python/row_threads.h"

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

// Calls work(c, begin, end) once for every chunk of `chunks` on `threads`
// worker threads, with the interpreter lock let go, while the calling thread
// runs the signal handlers about every 20 ms. False with the exception set
// when a handler raised (Ctrl-C): the workers stop at their next chunk. The
// first exception a chunk throws stops the chunks not yet started and is
// thrown again here, on the calling thread, once every worker has finished.
template <class Work>
bool run_chunks_unlocked(const RowChunks& chunks, int threads, const Work& work) {
    const int workers = static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), chunks.count));
    bool interrupted = false;
    const RowThreadsOutcome outcome = run_row_threads(
        chunks.count, workers, WithoutWorkers::run_here,
        [&](std::int64_t c) { work(c, chunks.begin(c), chunks.begin(c + 1)); },
        [&] {
            interrupted = PyErr_CheckSignals() < 0;
            return !interrupted;
        });
    if (interrupted) return false;
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    return true;
}

}  // namespace corvane::siblings
