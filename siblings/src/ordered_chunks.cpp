// Chunks handed out by a shared counter to std::thread workers and to the
// calling thread itself, and taken back on the calling thread in order.
#include "ordered_chunks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::siblings {
namespace {

struct Shared {
    Shared(std::int64_t count, std::int64_t ahead)
        : chunks(count), window(ahead), done(new std::atomic<bool>[static_cast<size_t>(count)]()),
          failures(static_cast<size_t>(count)) {}

    const std::int64_t chunks, window;
    std::atomic<std::int64_t> next{0};   // first chunk not yet handed out
    std::atomic<std::int64_t> taken{0};  // chunks the calling thread has taken
    std::atomic<bool> stop{false};       // the call is ending: work no more chunks
    // done[k] is set, with release order, after chunk k's work and its
    // failure are written; the calling thread reads them after it sees it.
    std::unique_ptr<std::atomic<bool>[]> done;
    std::vector<std::exception_ptr> failures;
    std::mutex mutex;
    std::condition_variable chunk_done;   // for the calling thread
    std::condition_variable chunk_taken;  // for the workers, and stop
};

void run_one(Shared& shared, const ChunkWork& work, std::int64_t k) noexcept {
    try {
        work(k);
    } catch (...) {
        shared.failures[static_cast<size_t>(k)] = std::current_exception();
    }
    shared.done[k].store(true, std::memory_order_release);
}

// Chunk k may be worked once the chunk window places before it is taken.
bool may_work(const Shared& shared, std::int64_t k) {
    return k - shared.window < shared.taken.load(std::memory_order_acquire);
}

void worker(Shared& shared, const ChunkWork& work) noexcept {
    for (;;) {
        const std::int64_t k = shared.next.fetch_add(1);
        if (k >= shared.chunks) break;
        if (!may_work(shared, k)) {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.chunk_taken.wait(lock, [&] { return shared.stop.load() || may_work(shared, k); });
        }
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

void set_taken(Shared& shared, std::int64_t count, bool stop) {
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.taken.store(count, std::memory_order_release);
        if (stop) shared.stop.store(true);
    }
    shared.chunk_taken.notify_all();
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
            ++k;
            if (!pool.empty()) set_taken(shared, k, false);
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
        set_taken(shared, k, true);
        Py_BEGIN_ALLOW_THREADS
        for (std::thread& thread : pool) thread.join();
        Py_END_ALLOW_THREADS
    }
    return status;
}

}  // namespace corvane::siblings
