#include "MallocCounter.h"

#include <cerrno>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

[[maybe_unused]] inline void count()
{
    if (counting)
        ++allocations;
}
} // namespace

// The C allocator of this test program forwards to glibc's own entry points and counts calls
// made by a thread that asked for counting. Sanitizer builds bring their own allocator, which
// must stay in place: there the C-level count is not taken (it reads 0).
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)                      { count(); return __libc_malloc (size); }
void* calloc (size_t n, size_t size)            { count(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size)            { count(); return __libc_realloc (p, size); }
void* memalign (size_t align, size_t size)      { count(); return __libc_memalign (align, size); }
void* aligned_alloc (size_t align, size_t size) { count(); return __libc_memalign (align, size); }

int posix_memalign (void** out, size_t align, size_t size)
{
    count();

    if (align < sizeof (void*) || (align & (align - 1)) != 0)
        return EINVAL;

    void* p = __libc_memalign (align, size);

    if (p == nullptr)
        return ENOMEM;

    *out = p;
    return 0;
}
}
#endif

namespace stretchtest
{
ScopedMallocCounter::ScopedMallocCounter() : start (allocations), wasCounting (counting)
{
    counting = true;
}

ScopedMallocCounter::~ScopedMallocCounter()
{
    counting = wasCounting;
}

std::size_t ScopedMallocCounter::getCount() const
{
    return allocations - start;
}
} // namespace stretchtest
