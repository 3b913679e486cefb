// Native work in chunks on worker threads without the interpreter lock,
// handed back to the calling thread chunk by chunk, in order, as each one is
// done, while the rest is still being worked on. At most `window` chunks
// are worked ahead of the calling thread, so that their output can live in
// a ring of `window` places that stays in the cache.
#pragma once

#include <Python.h>

#include <cstdint>
#include <exception>
#include <functional>

namespace corvane::siblings {

// The work of chunk k, on any thread, with or without the interpreter lock:
// plain memory only, no Python object and no QuantLib state that another
// thread writes. Whatever it throws is caught and handed to the take of the
// chunk. It starts only after the take of chunk k - window has returned.
using ChunkWork = std::function<void(std::int64_t chunk)>;

// Takes over chunk k on the calling thread, with the interpreter lock held;
// `failure` is what its work threw (null when it threw nothing). False, with
// a Python exception set, stops the call.
using ChunkTake = std::function<bool(std::int64_t chunk, const std::exception_ptr& failure)>;

// How many chunks a call of `threads` threads works ahead of its takes.
constexpr std::int64_t chunk_window(long long threads) { return threads < 1 ? 4 : threads > 256 ? 1024 : 4 * threads; }

// Works chunks [0, chunks) on `threads` threads (at least 1), the calling
// thread among them, at most chunk_window(threads) ahead of the takes, and
// takes each one in order. The calling thread holds the interpreter lock
// except while it waits for the next chunk in order, and lets other Python
// threads have it about every 5 ms, as the interpreter does; it runs the
// signal handlers after every chunk it works or takes and every 20 ms of
// waiting, so that Ctrl-C raises KeyboardInterrupt within a fraction of a
// second. 0
// when every chunk was taken; -1 with a Python exception set when a take or
// a signal handler failed: the workers then stop at their next chunk. Every
// worker is joined before it returns. A worker thread that cannot be
// started leaves its share to the others.
int run_chunks_in_order(std::int64_t chunks, long long threads, const ChunkWork& work, const ChunkTake& take);

}  // namespace corvane::siblings
