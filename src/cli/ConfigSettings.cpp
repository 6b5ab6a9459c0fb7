/*
 * Lists the profile's settings with what they mean, and writes the few that config can set. For
 * the listing, the raw text of a key comes from the profile file, while most explanations come
 * from the settings already loaded from it; the result is rendered as text lines or as JSON. For a
 * change, the parsed options are checked first and turned into a list of key changes, which one
 * function applies to a freshly loaded profile and saves in one go. The subcommands must be
 * registered before the parse, and a change must run under the caller's profile lock, or another
 * writer's keys could be lost between load and save.
 */
#include "cli/ConfigSettings.h"

#include "app/PortChoice.h"
#include "catalogue/Catalogue.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "platform/ProgramFolders.h"
#include "platform/ShownPath.h"
#include "platform/Text.h"
#include "serial/PortDevices.h"

#include <algorithm>
#include <filesystem>

namespace {
// Listing and saving share these section names, so a key is written where it is looked up.
constexpr const char* kSettings = "Settings";
constexpr const char* kRecord = "Record";

// One key to write or remove. The section is a bare pointer, so it must outlive the change; the
// callers here pass constants.
struct Change
{
    const char* section;
    std::string key;
    std::optional<std::string> value;  // nullopt: the key goes
};

// The source is decided by whether the key is present, not by its value: a stored Port=9 counts as
// from the profile though 9 is also the fallback. A key present with an empty value keeps that
// empty value.
ProfileSetting Setting(const CProfileFile& profile, const char* section, const std::string& key,
                       const std::string& fallback, std::string meaning)
{
    const std::optional<std::string> stored = profile.GetValue(section, key);
    return {section, key, stored.value_or(fallback), std::move(meaning), stored.has_value()};
}

// The number is the index into names, so their order is part of the meaning: 2 gives "even". The
// range check comes first, as the profile may hold any number.
std::string ParityMeaning(int parity)
{
    static const char* const names[] = {"none", "odd", "even", "mark", "space"};
    return parity >= 0 && parity < 5 ? names[parity] : "not a parity (0 none, 1 odd, 2 even, 3 mark, 4 space)";
}

// The setting is a code, not a count: 1 stands for 1.5 stop bits and 2 for two.
std::string StopBitsMeaning(int stopBits)
{
    return stopBits == 0 ? "1 stop bit" : stopBits == 1 ? "1.5 stop bits" : stopBits == 2 ? "2 stop bits"
                                                                                           : "not a stop bit setting (0 one, 1 one and a half, 2 two)";
}

std::string PortMeaning(int port)
{
    return IsSerialPortOfPlatform(port) || port == kUsbPort ? PortName(port) : "no port (1 ... 8 COM1 ... COM8, 9 USB)";
}

// The row is checked against the catalogue's size before the name is looked up, so an out-of-range
// number is explained instead of used as an index.
std::string ModelMeaning(int row)
{
    return row >= 0 && row < kEquipmentCount ? GetEquipmentName(row) : "no model (0 ... 10, as models lists them)";
}

// Unlike the fixed keys, these appear only when the profile has them, so no defaults are listed.
// With just COM3.RS485 and COM3.ExtraTimeout stored, the list has those two entries, in that
// order.
std::vector<ProfileSetting> PortKeys(const CProfileFile& profile)
{
    std::vector<ProfileSetting> list;
    for (int port = kFirstComPort; port <= kLastComPort; ++port) {
        const std::string key = "COM" + std::to_string(port) + ".RS485";
        for (const char* suffix : {"", ".DelayBefore", ".DelayAfter", ".RtsOnSend"})
            if (const std::optional<std::string> value = profile.GetValue("Ports", key + suffix))
                list.push_back({"Ports", key + suffix, *value, "", true});
        const std::string extra = "COM" + std::to_string(port) + ".ExtraTimeout";
        if (const std::optional<std::string> value = profile.GetValue("Ports", extra))
            list.push_back({"Ports", extra, *value, "ms added to every answer's time limit", true});
    }
    return list;
}

// The keys written as one change of the file, under the lock the caller holds.
int SaveChanges(const std::vector<Change>& changes)
{
    // Read again from disk, so that only the given keys differ from what the file holds; the
    // loaded settings are not written back. An unusable profile ends the call before anything is
    // changed or saved.
    CProfileFile profile;
    profile.Load(GetProfilePath());
    if (profile.GetState() == CProfileFile::State::Unusable) {
        CliPrintf(stderr, "%s\n", profile.GetProblem().c_str());
        return kExitFailure;
    }
    for (const Change& change : changes) {
        if (change.value)
            profile.SetValue(change.section, change.key, *change.value);
        else
            profile.RemoveValue(change.section, change.key);
    }
    // The folder comes first because there may be none before the first save; if it cannot be
    // made, Save is not tried.
    if (!CreateFolders(GetConfigFolder()) || !profile.Save()) {
        CliPrintf(stderr, "Cannot write the profile %s.\n", ShownPath(GetProfilePath()).c_str());
        return kExitFailure;
    }
    return kExitSuccess;
}
}

// The fallback texts stand here by hand, while the meanings come from the loaded settings. If a
// default changes in one place only, a missing key is shown with a value and a meaning that
// disagree.
std::vector<ProfileSetting> ListProfileSettings(const CProfileFile& profile, const CDownloaderApp& s)
{
    const CommSettings& c = s.m_comm;
    std::vector<ProfileSetting> list{
        Setting(profile, kSettings, "Equipament", "0", ModelMeaning(s.m_nEquipment)),
        Setting(profile, kSettings, "Port", "9", PortMeaning(c.port)),
        Setting(profile, kSettings, "Baudrate", "9600", std::to_string(c.baudRate) + " bit/s"),
        Setting(profile, kSettings, "Parity", "2", ParityMeaning(c.parity)),
        Setting(profile, kSettings, "DataBits", "8", std::to_string(c.dataBits) + " data bits"),
        Setting(profile, kSettings, "StopBits", "0", StopBitsMeaning(c.stopBits)),
        Setting(profile, kSettings, "LastPath", "", s.m_strLastPath.empty() ? "no file opened yet" : "the last file opened"),
        Setting(profile, kRecord, "File", "", s.m_strRecordFile.empty() ? "no record file" : "every download appends its record here"),
        Setting(profile, kRecord, "Required", "0",
                s.m_bRecordRequired ? "no download starts without a record file that can be written" : "not required"),
    };
    for (ProfileSetting& rs485 : PortKeys(profile))
        list.push_back(std::move(rs485));
    // The station window's own, as it keeps them.
    const auto flag = [&](const char* key, const char* fallback, const char* on, const char* off) {
        ProfileSetting setting = Setting(profile, "Station", key, fallback, "");
        // The meaning is chosen from the value in force, stored or fallback. Text other than 0 or
        // 1 gets no meaning rather than a guess.
        setting.meaning = setting.value == "1" ? on : setting.value == "0" ? off : "";
        return setting;
    };
    for (const char* key : {"Ports", "Labels", "Model", "File", "Record"})
        list.push_back(Setting(profile, "Station", key, "", ""));
    list.push_back(flag("StartDrives", "1", "every drive started after its download", "no drive started"));
    list.push_back(flag("StartWhenAnswers", "0", "the rows wait for their drives", "a silent drive fails"));
    return list;
}

// Control characters become question marks, so a value cannot break the line or steer the
// terminal: a tab between a and b shows as a?b. The cast to unsigned lets UTF-8 bytes from 0x80 up
// through, which a signed char would make negative.
std::string DescribeSetting(const ProfileSetting& setting)
{
    std::string value = setting.value;
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return "[" + setting.section + "] " + setting.key + "=" + value +
           (setting.meaning.empty() ? "" : ": " + setting.meaning) + (setting.bFromProfile ? " (profile)" : " (default)");
}

// Writes a key and its array, so the caller must have an object open. Values are passed on without
// the question marks of the text form, and an empty meaning becomes null.
void WriteSettingsJson(CJsonWriter& json, const std::vector<ProfileSetting>& settings)
{
    json.Key("settings").BeginArray();
    for (const ProfileSetting& s : settings) {
        json.BeginObject().Key("section").String(s.section).Key("key").String(s.key).Key("value").String(s.value);
        json.Key("meaning");
        s.meaning.empty() ? json.Null() : json.String(s.meaning);
        json.Key("source").String(s.bFromProfile ? "profile" : "default").EndObject();
    }
    json.EndArray();
}

namespace {
// COM1 ... COM8 (on Windows up to COM255) or USB.
int ComOrUsb(const std::string& text)
{
    // Gives 0 for a text that names neither, which the PORT check relies on to refuse it.
    return ToUpper(text) == "USB" ? kUsbPort : PortOfComName(text);
}

// The options are applied to a copy of the loaded line, so done can describe the whole line while
// only the named keys are saved. With --baud 19200 alone, Baudrate is the one key written.
int SetLine(const ConfigSetOptions& o, const CDownloaderApp& settings, std::string& done)
{
    const LineOptions& line = o.lineOptions;
    if (!HasLineOptions(line)) {
        SayUsageError("config line: give --baud, --parity, --data-bits or --stop-bits");
        return kExitUsage;
    }
    CommSettings comm = settings.m_comm;
    if (!ApplyLineOptions(line, comm))
        return kExitUsage;
    // Only what was given: a key the user did not name keeps what the file has.
    std::vector<Change> changes;
    if (line.baud)
        changes.push_back({kSettings, "Baudrate", std::to_string(comm.baudRate)});
    if (!line.parity.empty())
        changes.push_back({kSettings, "Parity", std::to_string(comm.parity)});
    if (line.dataBits)
        changes.push_back({kSettings, "DataBits", std::to_string(comm.dataBits)});
    if (!line.stopBits.empty())
        changes.push_back({kSettings, "StopBits", std::to_string(comm.stopBits)});
    done = "line: " + DescribeLine(comm);
    return SaveChanges(changes);
}

// A record file is named absolutely: a relative one would be found from wherever
// each program was started.
int SetRecord(const ConfigSetOptions& o, std::string& done)
{
    // The count tells an empty FILE from none: "" counts as given and clears the record file,
    // while leaving it out keeps the stored one.
    const bool file = o.recordFileOption->count() > 0;
    if (!file && o.required.empty()) {
        SayUsageError("config record: give FILE (\"\" for none) or --required on|off");
        return kExitUsage;
    }
    std::vector<Change> changes;
    if (file) {
        const std::string& path = o.recordFile;
        // Compared as unsigned, so the bytes of a UTF-8 name pass.
        if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            SayUsageError("config record: a record file's path holds no control character");
            return kExitUsage;
        }
        if (!path.empty() && !std::filesystem::path(path).is_absolute()) {
            SayUsageError("config record: \"" + path + "\" is not an absolute path");
            return kExitUsage;
        }
        // Only a note, as the folder may appear later. The error code overload keeps a failed
        // lookup from throwing.
        std::error_code ec;
        if (!path.empty() && !std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec))
            CliPrintf(stderr, "note: the folder of %s does not exist now\n", path.c_str());
        // An empty path removes the key instead of storing an empty value.
        changes.push_back({kRecord, "File", path.empty() ? std::nullopt : std::optional<std::string>(path)});
        done = "record file: " + (path.empty() ? std::string("none") : path);
    }
    if (!o.required.empty()) {
        changes.push_back({kRecord, "Required", o.required == "on" ? "1" : "0"});
        // Joined to the file's part when both are given, as in "record file: /srv/log.csv; record
        // required: on".
        done += std::string(done.empty() ? "" : "; ") + "record required: " + o.required;
    }
    return SaveChanges(changes);
}
}

// CLI11 writes the parsed values into o through references, so o must stay at the same address
// until the parse and the run are over.
void AddConfigSetCommands(CLI::App& config, ConfigSetOptions& o)
{
    o.line = config.add_subcommand("line", "Set the serial line the programs use when no option says another");
    AddLineOptions(*o.line, o.lineOptions);
    o.defaultPort = config.add_subcommand("default-port", "Set the port used when no --port is given: " +
                                                              ComNamesText() + " or USB");
    o.defaultPort->add_option("PORT", o.port, ComNamesText() + " or USB")
        ->required()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // An empty string is how a CLI11 check accepts a value; other text is the error
                // shown.
                return ComOrUsb(text) ? std::string() : "\"" + text + "\" is none of " + ComNamesText() + " or USB";
            },
            "PORT"));
    o.model = config.add_subcommand("model", "Set the model the window starts with");
    o.model->add_option("NAME", o.modelName, "A catalogue name in any case")->required()->check(EquipmentNameValidator());
    o.record = config.add_subcommand("record", "Set the record file every download appends to, and whether it is required");
    // Not marked required, since --required may be given alone; SetRecord refuses a call with
    // neither.
    o.recordFileOption = o.record->add_option("FILE", o.recordFile, "An absolute path; \"\" for no record file");
    o.record->add_option("--required", o.required,
                         "on: no download starts without a record file that can be written; off: it may")
        ->check(CLI::IsMember({"on", "off"}));
    // Lets an option of config itself, such as --json, follow these words too.
    for (CLI::App* sub : {o.line, o.defaultPort, o.model, o.record})
        sub->fallthrough();
}

// Reads the subcommand pointers unchecked, so AddConfigSetCommands must have filled them.
bool IsConfigSetCommand(const ConfigSetOptions& o)
{
    return o.line->parsed() || o.defaultPort->parsed() || o.model->parsed() || o.record->parsed();
}

// Model is the case left over when no other was parsed, so call this only after IsConfigSetCommand
// has said yes. The text in done is set before the save and holds only if the status is success.
int RunConfigSetCommand(const ConfigSetOptions& o, const CDownloaderApp& settings, std::string& done)
{
    if (o.line->parsed())
        return SetLine(o, settings, done);
    if (o.record->parsed())
        return SetRecord(o, done);
    if (o.defaultPort->parsed()) {
        const int port = ComOrUsb(o.port);
        done = "default port: " + PortName(port);
        // A port above COM8 (Windows) under a key of its own, as the window writes it.
        if (IsSystemComPort(port))
            return SaveChanges({{kSettings, "Port", "0"}, {kSettings, "ComPort", std::to_string(ComNumberOfPort(port))}});
        // ComPort is removed so that no earlier high port number stays beside the new Port. USB
        // thus writes Port=9 and drops ComPort, while COM12 on Windows writes Port=0 and
        // ComPort=12.
        return SaveChanges({{kSettings, "Port", std::to_string(port)}, {kSettings, "ComPort", std::nullopt}});
    }
    // The option's check has already matched the name to the catalogue. The row number is what
    // gets stored, and done shows the catalogue's own spelling.
    const EquipmentModel row = FindEquipmentRowNoCase(o.modelName);
    done = "model: " + GetEquipmentName(row);
    return SaveChanges({{kSettings, "Equipament", std::to_string(row)}});
}
