#pragma once

// Replaces the global allocation functions to count what runs inside AllocationsOf. The
// replacements are definitions: include this header in exactly one source file of a program.
//
// Without a sanitizer (which owns malloc itself) the C allocation functions are replaced too, so
// that LiveHeapBytes counts what C libraries allocate as well: every block by its usable size.
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QARVO_TRACKS_LIVE_BYTES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QARVO_TRACKS_LIVE_BYTES 0
#endif
#endif
#ifndef QARVO_TRACKS_LIVE_BYTES
#define QARVO_TRACKS_LIVE_BYTES 1
#endif

#if QARVO_TRACKS_LIVE_BYTES
#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace qarvo3::testing::allocation_counter {
// Bytes of every block not yet freed, over all threads of the program.
inline long long live_bytes = 0;
inline void* Track(void* p) noexcept {
    if (p != nullptr) __atomic_add_fetch(&live_bytes, static_cast<long long>(malloc_usable_size(p)), __ATOMIC_RELAXED);
    return p;
}
inline void Untrack(void* p) noexcept {
    if (p != nullptr) __atomic_sub_fetch(&live_bytes, static_cast<long long>(malloc_usable_size(p)), __ATOMIC_RELAXED);
}
}  // namespace qarvo3::testing::allocation_counter

extern "C" {
void* malloc(std::size_t size) { return qarvo3::testing::allocation_counter::Track(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) {
    return qarvo3::testing::allocation_counter::Track(__libc_calloc(count, size));
}
void* realloc(void* p, std::size_t size) {
    qarvo3::testing::allocation_counter::Untrack(p);
    void* moved = __libc_realloc(p, size);
    if (moved == nullptr && size != 0) return qarvo3::testing::allocation_counter::Track(p);  // p is still live
    return qarvo3::testing::allocation_counter::Track(moved);
}
void free(void* p) {
    qarvo3::testing::allocation_counter::Untrack(p);
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size) {
    return qarvo3::testing::allocation_counter::Track(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* p = memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}
#endif

namespace qarvo3::testing::allocation_counter {
inline thread_local bool counting = false;
inline thread_local std::size_t allocations = 0;

inline void* Allocate(std::size_t size, std::size_t alignment) noexcept {
    if (counting) ++allocations;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
inline void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = Allocate(size, alignment)) return p;
    throw std::bad_alloc();
}
}  // namespace qarvo3::testing::allocation_counter

// Every form is replaced, so that whatever a library allocates is freed by the matching form.
void* operator new(std::size_t size) { return qarvo3::testing::allocation_counter::AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return qarvo3::testing::allocation_counter::AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
    return qarvo3::testing::allocation_counter::AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return qarvo3::testing::allocation_counter::AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return qarvo3::testing::allocation_counter::Allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return qarvo3::testing::allocation_counter::Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return qarvo3::testing::allocation_counter::Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return qarvo3::testing::allocation_counter::Allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace qarvo3::testing {
inline constexpr bool kTracksLiveBytes = QARVO_TRACKS_LIVE_BYTES != 0;

// The bytes of every heap block live now; 0 when a sanitizer owns the allocator.
inline long long LiveHeapBytes() noexcept {
#if QARVO_TRACKS_LIVE_BYTES
    return __atomic_load_n(&allocation_counter::live_bytes, __ATOMIC_RELAXED);
#else
    return 0;
#endif
}

// The number of allocations made by what runs inside.
template <class Body>
std::size_t AllocationsOf(Body&& body) {
    allocation_counter::allocations = 0;
    allocation_counter::counting = true;
    body();
    allocation_counter::counting = false;
    return allocation_counter::allocations;
}
}  // namespace qarvo3::testing
