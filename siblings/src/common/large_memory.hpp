// Large buffers of plain values that worker threads fill: memory asked of
// the system at once and backed by huge pages where the system gives them,
// so that filling a buffer of hundreds of megabytes costs a few hundred
// page faults instead of tens of thousands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corvane::siblings {

inline constexpr std::size_t huge_page = std::size_t{2} << 20;

// Asks for huge pages for the whole pages of [data, data + size) that are
// not yet touched; a hint only.
inline void advise_huge_pages(void* data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < 2 * huge_page) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge_page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

// `count` values of T, not initialised, released with the buffer; pages
// are taken from the system as they are first written. Throws
// std::bad_alloc.
template <class T>
class LargeBuffer {
public:
    explicit LargeBuffer(std::size_t count) : bytes_(count * sizeof(T)) {
        if (bytes_ == 0) return;
#if defined(__linux__)
        void* made = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (made == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(made);
        advise_huge_pages(made, bytes_);
#else
        data_ = static_cast<T*>(::operator new(bytes_));
#endif
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer() {
        if (!data_) return;
#if defined(__linux__)
        munmap(data_, bytes_);
#else
        ::operator delete(data_);
#endif
    }
    T* data() const noexcept { return data_; }

private:
    std::size_t bytes_;
    T* data_ = nullptr;
};

}  // namespace corvane::siblings
