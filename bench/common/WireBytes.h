#pragma once
// What a download puts on the line, for the benchmarks that hold it against the wire.

#include <algorithm>

// Bytes on the line for a row-0 download of n bytes that ends with run mode: a page
// prepare and its status for every page, each 32-byte block and its status, run mode
// and its status (frame sizes with address, function, fields and CRC).
inline long WireBytes(int n)
{
    constexpr int kPage = 4096;
    constexpr int kBlock = 32;
    constexpr long kPrepareRequest = 15, kStatusResponse = 5, kRunModeRequest = 4, kBlockFrame = 6;
    long bytes = 0;
    for (int address = 0; address < n; address += kPage) {
        const int page = std::min(kPage, n - address);
        if (address == 0 || page == kPage)
            bytes += kPrepareRequest + kStatusResponse;
        for (int at = 0; at < page; at += kBlock)
            bytes += std::min(kBlock, page - at) + kBlockFrame + kStatusResponse;
    }
    return bytes + kRunModeRequest + kStatusResponse;
}
