#pragma once
// Generated at build time from packaging/icons/*.png (EmbedFiles.cmake).

#include <cstddef>

struct EmbeddedFile
{
    const unsigned char* pData;
    std::size_t nSize;
};

extern const EmbeddedFile kProgramIconPngs[];
extern const std::size_t kProgramIconPngsCount;
