// Chunks handed out by a shared counter to std::thread workers and to the
// calling thread itself, and taken back on the calling thread in order.
#include "portfolio/ordered_chunks.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::siblings {
namespace {

// Chunk k goes to place k % window of the ring: it may be worked once the
// place's previous chunk, k - window, has been taken.
struct Shared {
    Shared(std::int64_t count, std::int64_t ahead)
        : chunks(count),
          window(ahead),
          done(new std::atomic<bool>[static_cast<size_t>(count)]()),
          failures(static_cast<size_t>(count)),
          taken(new std::atomic<std::int32_t>[static_cast<size_t>(ahead)]()) {}

    const std::int64_t chunks, window;
    std::atomic<std::int64_t> next{0};  // first chunk not yet handed out
    std::atomic<bool> stop{false};      // the call is ending: work no more chunks
    // done[k] is set, with release order, after chunk k's work and its
    // failure are written; the calling thread reads them after it sees it.
    std::unique_ptr<std::atomic<bool>[]> done;
    std::vector<std::exception_ptr> failures;
    std::mutex mutex;
    std::condition_variable chunk_done;  // for the calling thread
    // How many chunks of each place the calling thread has taken, set with
    // release order after the take; a worker waits on its chunk's place
    // alone, so that a take wakes only the worker it lets go on.
    std::unique_ptr<std::atomic<std::int32_t>[]> taken;
};

void run_one(Shared& shared, const ChunkWork& work, std::int64_t k) noexcept {
    try {
        work(k);
    } catch (...) {
        shared.failures[static_cast<size_t>(k)] = std::current_exception();
    }
    shared.done[k].store(true, std::memory_order_release);
}

// Waits until chunk k may be worked (or the call stops).
void wait_for_place(Shared& shared, std::int64_t k) {
    std::atomic<std::int32_t>& taken = shared.taken[k % shared.window];
    const auto before = static_cast<std::int32_t>(k / shared.window);
    for (std::int32_t seen = taken.load(std::memory_order_acquire); seen < before;
         seen = taken.load(std::memory_order_acquire))
        taken.wait(seen, std::memory_order_acquire);
}

void worker(Shared& shared, const ChunkWork& work) noexcept {
    for (;;) {
        const std::int64_t k = shared.next.fetch_add(1);
        if (k >= shared.chunks) break;
        wait_for_place(shared, k);
        if (shared.stop.load()) break;
        run_one(shared, work, k);
        // The waiting thread tests done[k] under the mutex before it waits:
        // taking the mutex here means this notification cannot fall between
        // its test and its wait.
        { std::lock_guard<std::mutex> lock(shared.mutex); }
        shared.chunk_done.notify_one();
    }
}

// Starts up to `count` workers; those that cannot be started are left out.
void start_workers(std::vector<std::thread>& pool, long long count, Shared& shared, const ChunkWork& work) {
    try {
        pool.reserve(static_cast<size_t>(count));
        for (long long t = 0; t < count; ++t) pool.emplace_back(worker, std::ref(shared), std::cref(work));
    } catch (...) {
        // no memory or no more threads: the threads already started and the
        // calling thread do the work
    }
}

// Waits up to 20 ms, without the interpreter lock, for chunk k to be done.
bool wait_for_chunk(Shared& shared, std::int64_t k) {
    bool done = false;
    Py_BEGIN_ALLOW_THREADS
    {  // the mutex is let go before the interpreter lock is taken back
        std::unique_lock<std::mutex> lock(shared.mutex);
        done = shared.chunk_done.wait_for(lock, std::chrono::milliseconds(20),
                                          [&] { return shared.done[k].load(std::memory_order_acquire); });
    }
    Py_END_ALLOW_THREADS
    return done;
}

// Hands the next chunk to the calling thread, which is about to take chunk
// k, if there is one it may work; -1 otherwise.
std::int64_t next_for_calling_thread(Shared& shared, std::int64_t k) {
    std::int64_t j = shared.next.load();
    while (j < shared.chunks && j - shared.window < k)
        if (shared.next.compare_exchange_weak(j, j + 1)) return j;
    return -1;
}

// Lets another Python thread that waits for the interpreter lock run, as
// the interpreter itself does between bytecodes: about every 5 ms that the
// calling thread has held the lock.
class LockTurns {
public:
    void after_chunk() {
        const auto now = std::chrono::steady_clock::now();
        if (now - held_since_ < std::chrono::milliseconds(5)) return;
        Py_BEGIN_ALLOW_THREADS
        Py_END_ALLOW_THREADS
        held_since_ = std::chrono::steady_clock::now();
    }
    void let_go() { held_since_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point held_since_ = std::chrono::steady_clock::now();
};

// Chunk k is taken: the worker of chunk k + window may go on.
void set_taken(Shared& shared, std::int64_t k) {
    std::atomic<std::int32_t>& taken = shared.taken[k % shared.window];
    taken.store(static_cast<std::int32_t>(k / shared.window + 1), std::memory_order_release);
    taken.notify_all();
}

// Stops the workers, those waiting for their place among them.
void stop_workers(Shared& shared) {
    shared.stop.store(true);
    for (std::int64_t p = 0; p < shared.window; ++p) {
        shared.taken[p].store(INT32_MAX, std::memory_order_release);
        shared.taken[p].notify_all();
    }
}

}  // namespace

int run_chunks_in_order(std::int64_t chunks, long long threads, const ChunkWork& work, const ChunkTake& take) {
    if (chunks <= 0) return 0;
    threads = std::max<long long>(threads, 1);
    std::unique_ptr<Shared> made;
    try {
        made = std::make_unique<Shared>(chunks, chunk_window(threads));
    } catch (...) {
        PyErr_NoMemory();
        return -1;
    }
    Shared& shared = *made;
    std::vector<std::thread> pool;
    // The calling thread is one of the threads.
    const long long workers = std::min<long long>(threads - 1, chunks - 1);
    if (workers > 0) {
        Py_BEGIN_ALLOW_THREADS
        start_workers(pool, workers, shared, work);
        Py_END_ALLOW_THREADS
    }
    int status = 0;
    std::int64_t k = 0;
    LockTurns turns;
    while (k < chunks && status == 0) {
        if (shared.done[k].load(std::memory_order_acquire)) {
            if (!take(k, shared.failures[static_cast<size_t>(k)]) || PyErr_CheckSignals() < 0) status = -1;
            if (!pool.empty()) set_taken(shared, k);
            ++k;
            turns.after_chunk();
            continue;
        }
        // While chunk k is on another thread, this thread works the next
        // chunk nobody has, keeping the interpreter lock.
        if (const std::int64_t j = next_for_calling_thread(shared, k); j >= 0) {
            run_one(shared, work, j);
            if (PyErr_CheckSignals() < 0) status = -1;
            turns.after_chunk();
            continue;
        }
        if (!wait_for_chunk(shared, k) && PyErr_CheckSignals() < 0) status = -1;
        turns.let_go();
    }
    if (!pool.empty()) {
        stop_workers(shared);
        Py_BEGIN_ALLOW_THREADS
        for (std::thread& thread : pool) thread.join();
        Py_END_ALLOW_THREADS
    }
    return status;
}

}  // namespace corvane::siblings
