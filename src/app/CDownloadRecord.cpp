#include "app/CDownloadRecord.h"

#include "app/PortChoice.h"
#include "platform/AppendFile.h"
#include "platform/JsonWriter.h"
#include "platform/RegularFile.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "serial/PortDevices.h"


#ifndef BRISEL_VERSION
// A build that does not define the macro still compiles, and its records then carry "unknown"
// under "version".
#define BRISEL_VERSION "unknown"
#endif

CDownloadRecord::CDownloadRecord(DownloadReport report, std::string note)
    : m_strHost(LocalHostName()),
      m_strUser(LocalUserName()),
      m_time(std::chrono::system_clock::now()),
      m_report(std::move(report)),
      m_strNote(std::move(note))
{
}

std::string CDownloadRecord::ToLine() const
{
    CJsonWriter json;
    json.BeginObject();
    json.Key("time").String(UtcTimeText(m_time));
    json.Key("host").String(m_strHost);
    json.Key("user").String(m_strUser);
    json.Key("version").String(BRISEL_VERSION);
    json.Key("note");
    m_strNote.empty() ? json.Null() : json.String(m_strNote);
    WriteDownloadReport(json, m_report);
    json.EndObject();
    return json.Text() + "\n";
}

bool CDownloadRecord::AppendTo(const std::string& path, std::string& error) const
{
    return AppendWholeLine(path, ToLine(), error);
}

DownloadReport ReportOfSettings(const DownloadSettings& settings, const FirmwareRef& firmware,
                                const RecordedFirmwareFile& file, const DownloadResult& result)
{
    const int port = settings.comm.port;
    const bool com = ComNumberOfPort(port) != 0;
    return DownloadReport{.port = PortName(port),
                          .device = com ? GetPortDevice(port) : std::string(),
                          .label = {},
                          .row = settings.row,
                          .comm = settings.comm,
                          .firmware = firmware,
                          .file = file,
                          .result = result};
}

std::string RecordFailureText(const std::string& path, const std::string& error)
{
    return Format("The download record could not be written to \"%s\": %s", path.c_str(), error.c_str());
}

std::string CheckRecordTarget(const std::string& path, bool required)
{
    if (path.empty())
        return required ? "A record is required, and no record file is given" : std::string();
    std::string reason;
    if (const std::string what = DescribeNonRegularFile(path); !what.empty())
        reason = NotRegularFileText(what);
    else if (required)
        reason = CheckAppendTarget(path);
    return reason.empty() ? reason : Format("The download record cannot be written to \"%s\": %s", path.c_str(),
                                            reason.c_str());
}
