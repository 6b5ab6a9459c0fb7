/*
 * Requests huge pages for the 2 MiB blocks lying wholly inside a buffer.
 */
#include "firmware/MemoryAdvice.h"

#include <cstdint>
#include <sys/mman.h>

void AdviseLargeBuffer(void* p, std::size_t n)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = 2u << 20;
    // Start rounds up, end down: 3 to 7 MiB advises 4 to 6.
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}
