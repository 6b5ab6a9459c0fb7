#pragma once
// What `brisel-cli config` shows of the profile besides the COM mapping and the USB
// ids, and the settings a station needs that it sets: the line, the port used when
// none is given, the model, the record file and whether it is required.

#include "app/CDownloaderApp.h"
#include "app/CProfileFile.h"
#include "cli/LineOptions.h"
#include "platform/JsonWriter.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

// One key the programs read, as it stands.
struct ProfileSetting
{
    std::string section;
    std::string key;
    std::string value;    // as the profile has it, or the default the programs take
    std::string meaning;  // what the programs take it for; empty when value says it
    bool bFromProfile = false;
};

// The keys of [Settings], [Record] and [Station], and the [Ports] RS-485 and extra time keys the profile has,
// from profile as read and settings as loaded from it.
std::vector<ProfileSetting> ListProfileSettings(const CProfileFile& profile, const CDownloaderApp& settings);
// "[Settings] Port=9: USB (default)".
std::string DescribeSetting(const ProfileSetting& setting);
// "settings": [{"section":..,"key":..,"value":..,"meaning":..,"source":"profile"|"default"}, ...]
void WriteSettingsJson(CJsonWriter& json, const std::vector<ProfileSetting>& settings);

// The subcommands line, default-port, model and record of config.
struct ConfigSetOptions
{
    CLI::App* line = nullptr;
    CLI::App* defaultPort = nullptr;
    CLI::App* model = nullptr;
    CLI::App* record = nullptr;
    LineOptions lineOptions;
    std::string port;
    std::string modelName;
    std::string recordFile;
    CLI::Option* recordFileOption = nullptr;
    std::string required;  // on, off
};
void AddConfigSetCommands(CLI::App& config, ConfigSetOptions& options);
// Whether one of them was chosen.
bool IsConfigSetCommand(const ConfigSetOptions& options);

// What a chosen one sets, run with the profile's lock held and settings loaded under
// it: the keys written, only they; done receives what is now in force, in one line.
// The exit status: 0, 1 when the profile could not be written (said on stderr), 2
// after a usage error (said on stderr).
int RunConfigSetCommand(const ConfigSetOptions& options, const CDownloaderApp& settings, std::string& done);
