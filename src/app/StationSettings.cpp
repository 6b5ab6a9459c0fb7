#include "app/StationSettings.h"

#include "app/CProfileFile.h"

namespace {
constexpr const char* kStation = "Station";

bool ReadFlag(const CProfileFile& profile, const char* key, bool fallback)
{
    const std::optional<std::string> value = profile.GetValue(kStation, key);
    if (!value || value->empty())
        return fallback;
    return (*value)[0] != '0';
}

bool HoldsLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}
}

std::string JoinStationList(const std::vector<std::string>& items)
{
    std::string value;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            value += ',';
        for (const char c : items[i]) {
            if (c == ',' || c == '\\')
                value += '\\';
            value += c;
        }
    }
    return value;
}

std::vector<std::string> SplitStationList(const std::string& value)
{
    std::vector<std::string> items;
    if (value.empty())
        return items;
    items.emplace_back();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            items.back() += value[++i];
        else if (value[i] == ',')
            items.emplace_back();
        else
            items.back() += value[i];
    }
    return items;
}

StationSettings ReadStationSettings(const CProfileFile& profile)
{
    StationSettings settings;
    settings.ports = SplitStationList(profile.GetValue(kStation, "Ports").value_or(""));
    settings.labels = SplitStationList(profile.GetValue(kStation, "Labels").value_or(""));
    settings.labels.resize(settings.ports.size());
    settings.model = profile.GetValue(kStation, "Model").value_or("");
    settings.file = profile.GetValue(kStation, "File").value_or("");
    settings.record = profile.GetValue(kStation, "Record").value_or("");
    settings.bStartDrives = ReadFlag(profile, "StartDrives", true);
    settings.bStartWhenAnswers = ReadFlag(profile, "StartWhenAnswers", false);
    return settings;
}

bool WriteStationSettings(CProfileFile& profile, const StationSettings& settings)
{
    std::vector<std::string> labels = settings.labels;
    labels.resize(settings.ports.size());
    const std::vector<std::pair<const char*, std::string>> keys = {
        {"Ports", JoinStationList(settings.ports)},
        {"Labels", JoinStationList(labels)},
        {"Model", settings.model},
        {"File", settings.file},
        {"Record", settings.record},
        {"StartDrives", settings.bStartDrives ? "1" : "0"},
        {"StartWhenAnswers", settings.bStartWhenAnswers ? "1" : "0"},
    };
    for (const auto& [key, value] : keys)
        if (HoldsLineBreak(value))
            return false;
    for (const auto& [key, value] : keys)
        profile.SetValue(kStation, key, value);
    return true;
}
