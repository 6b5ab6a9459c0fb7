#pragma once
// Writing a whole buffer to a POSIX file descriptor, through interruptions and
// short writes. Only for *_posix.cpp code.

#include <cstddef>

// 0 when every byte went out, else the errno of the failed write (EIO for a
// write that took nothing).
int WriteAllToFd(int fd, const void* data, std::size_t size);
