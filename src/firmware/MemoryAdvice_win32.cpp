#include "firmware/MemoryAdvice.h"

// Windows gives large pages only to an allocation made for them by a process that
// holds the lock-pages privilege; an ordinary buffer cannot be advised afterwards.
void AdviseLargeBuffer(void*, std::size_t)
{
}
