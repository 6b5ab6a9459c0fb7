#pragma once
#include "app/CProfileFile.h"
#include "app/CommSettings.h"
#include "app/StationSettings.h"
#include "serial/PortDevices.h"
#include "serial/Rs485.h"

#include <array>
#include <cstdint>
#include <string>

// The one application object: the settings of the running program.
class CDownloaderApp
{
public:
    std::int32_t m_nEquipment = 0;       // EquipmentModel row, -1 for none
    std::int32_t m_bDriveIdFirmware = 0;
    CommSettings m_comm;
    std::string m_strLastPath;
    // Linux: the profile's "USB" / "Devices" list ("VVVV:PPPP,VVVV:PPPP", hexadecimal),
    // the USB IDs taken as drives.
    std::string m_strUsbDevices;
    // The profile's "Record" / "File": the file every Download appends its record
    // line to; empty for none. Only `config record` writes it; no save of the
    // settings gives the profile the key.
    std::string m_strRecordFile;
    // The profile's "Record" / "Required" ("1": no download starts without a record
    // file that can be written). Only `config record --required` writes it.
    bool m_bRecordRequired = false;
    // Why the profile was not read (it is not a regular file, or not one this program
    // may replace), for the front end to tell; empty when it was read or is missing.
    std::string m_strProfileProblem;

    // Linux: the profile's "Ports" section, the device path of COM1 ... COM8 (index
    // 1 ... 8); empty where the profile names none.
    std::array<std::string, kLastComPort + 1> m_strPortDevices;
    // The "Ports" section's RS-485 keys of COM1 ... COM8 (COMn.RS485 and the keys
    // below it). Read only: no dialog edits them, and a write leaves them as they stand.
    std::array<Rs485Settings, kLastComPort + 1> m_rs485;
    // The "Ports" section's COMn.ExtraTimeout (milliseconds added to every wait for
    // an answer on that port, for a network's round trip); 0 where missing or not a
    // number from 0 to 60000. Read only, like the RS-485 keys.
    std::array<unsigned, kLastComPort + 1> m_extraTimeout{};
    // The profile's "Station" section: the station window's rows and settings.
    StationSettings m_station;

    // Profile section "Settings" (and the Linux sections "Ports" and "USB"). Reading
    // changes nothing outside this object: BindDevices puts the devices in force.
    void LoadProfileSettings();
    // The program's start puts the profile's devices in force: COM1 ... COM8 bound to
    // their device paths, the USB list taken as the drives' ids (a list that does not
    // parse opens nothing and is told by DiagnoseUsbPort).
    void BindDevices() const;
    // Only the keys of these sections change; the rest of the file stays as it stands.
    // The file is read again under the profile's lock, and of the keys only those this
    // program changed since its load are written: a COM mapping or USB list that
    // another program (`config`) set meanwhile stays, and the mapping in force is
    // added only where the profile still has none. Written atomically (temporary
    // file, then rename); a failure changes nothing and is not reported.
    void SaveProfileSettings();
    // The "Ports" and "USB" sections as this object holds them, keys changed only
    // where their value differs from the one loaded (a COMn without a path is
    // removed): what `config` sets. Every other key keeps what the file has when it
    // is written. Empty, or why nothing was written.
    std::string SaveDeviceSettings() const;
    // The "Station" section as m_station holds it, the same way: the rest of the
    // file keeps what it has when it is written. False when nothing could be written.
    bool SaveStationSettings() const;
    // The port chosen (m_comm.port, "Port" and, above COM8, "ComPort"), written at
    // once as `config port` on Windows sets it; every other key keeps what the file
    // has. Empty, or why nothing was written.
    std::string SaveChosenPort() const;

private:
    // The profile as LoadProfileSettings read it: what a save compares with (read
    // again when it was not read, or could not be).
    CProfileFile AsLoaded() const;
    CProfileFile m_profile;
};

// The application, as every part of the program reaches it.
CDownloaderApp& theApp();
