#pragma once
// The record of one Download: one JSON object on one line, appended to a record
// file that many downloads (several ports, several programs) may share. It says
// when, where and by whom, then the Download as DownloadReport writes it: the port
// as named and the device it stood for, the line, the drive as it described itself,
// the firmware, the transfer, run mode and what the drive said after it.

#include "app/DownloadReport.h"

#include <chrono>
#include <string>

class CDownloadRecord
{
public:
    // note: the operator's text for the whole run (a work order); empty: none.
    explicit CDownloadRecord(DownloadReport report, std::string note = {});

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
    DownloadReport m_report;
    std::string m_strNote;
};

// The report of a Download the window ran on its profile's port.
DownloadReport ReportOfSettings(const DownloadSettings& settings, const FirmwareRef& firmware,
                                const RecordedFirmwareFile& file, const DownloadResult& result);

// What a front end says when a record could not be written.
std::string RecordFailureText(const std::string& path, const std::string& error);

// Asked before anything is sent to a drive: why no download may start with path
// as its record file, empty when it may (or path is empty: no record). Refused is
// a path that names no regular file (a FIFO would hold the record's open, a device
// would take its lines elsewhere, a folder takes none); with required, also one
// that cannot be opened for appending (it is then created, empty, when missing),
// and no path at all. Never waits.
std::string CheckRecordTarget(const std::string& path, bool required = false);
