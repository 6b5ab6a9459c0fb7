#pragma once
// Hints to the operating system about large buffers that are filled once, front
// to back: taken in large pages they cost far fewer page faults.

#include <cstddef>

// For the whole pages inside [p, p + n); harmless where the system ignores it.
void AdviseLargeBuffer(void* p, std::size_t n);
