#pragma once
// What the station window keeps in the profile, section "Station": its rows (the
// ports and the operators' labels), the firmware, model and record file, and its two
// settings. A list is one value, its items separated by commas; a comma or a
// backslash inside an item is written with a backslash before it.

#include "catalogue/Catalogue.h"

#include <string>
#include <vector>

class CProfileFile;

struct StationSettings
{
    std::vector<std::string> ports;   // as the user named them: COM2, /dev/ttyUSB0, USB:00A1
    std::vector<std::string> labels;  // one per port, empty where there is none
    std::string model;                // a catalogue name; empty: the main window's model
    std::string file;                 // the firmware file
    std::string record;               // the record file; empty: none
    bool bStartDrives = true;         // "Start each drive after its download"
    bool bStartWhenAnswers = false;   // "Start when a drive answers"
};

std::string JoinStationList(const std::vector<std::string>& items);
// An empty value is no item; "a,,b" holds an empty one between a and b.
std::vector<std::string> SplitStationList(const std::string& value);

// Reads the section; a key that is missing keeps the default. Labels past the last
// port are dropped, missing ones are empty.
StationSettings ReadStationSettings(const CProfileFile& profile);
// Sets every key of the section (nothing else). False when a value cannot be kept (a
// line break in it): then nothing was set.
bool WriteStationSettings(CProfileFile& profile, const StationSettings& settings);
