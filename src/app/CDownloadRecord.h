#pragma once
// The record of one Download: one JSON object on one line, appended to a record
// file that many downloads (several ports, several programs) may share. It says
// when, where and by whom, on which line, into which drive (as the drive described
// itself), which firmware (path, kind, size, SHA-256, header name, what was sent),
// how the transfer went and what the drive said after run mode.

#include "app/CDownloadCommand.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The firmware file as it was opened: what the loaded image came from.
struct RecordedFirmwareFile
{
    std::string path;
    std::optional<std::uint64_t> size;  // unset when the file could not be queried
    std::string sha256;                 // lower-case hex; empty when it could not be read
};

// The file's size and SHA-256 as they stand now.
RecordedFirmwareFile DescribeFirmwareFile(const std::string& path);

class CDownloadRecord
{
public:
    CDownloadRecord(const DownloadSettings& settings, const FirmwareRef& firmware, RecordedFirmwareFile file,
                    const DownloadResult& result);

    // Set by the constructor to the local host, user and the present time; a test
    // may fix them.
    std::string m_strHost;
    std::string m_strUser;
    std::chrono::system_clock::time_point m_time;

    // The JSON object and its line end.
    std::string ToLine() const;
    // Appends ToLine() to the file (created 0644 when missing) in one write, synced.
    // False, with the reason in error, when it could not be written whole.
    bool AppendTo(const std::string& path, std::string& error) const;

private:
    const DownloadSettings& m_settings;
    const FirmwareRef& m_firmware;
    RecordedFirmwareFile m_file;
    const DownloadResult& m_result;
};

// What a front end says when a record could not be written.
std::string RecordFailureText(const std::string& path, const std::string& error);

// Asked before anything is sent to a drive: why no download may start with path
// as its record file, empty when it may (or path is empty: no record). Refused is
// a path that names no regular file (a FIFO would hold the record's open, a device
// would take its lines elsewhere, a folder takes none); with required, also one
// that cannot be opened for appending (it is then created, empty, when missing).
// Never waits.
std::string CheckRecordTarget(const std::string& path, bool required = false);
