#pragma once
// The program's resources: dialog templates, control and command ids, string table.
// Every window of the core is built from these, whatever toolkit draws it.

#include "platform/DialogTemplate.h"
#include "platform/StatusResources.h"

#include <string>

// Dialogs and their resources.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_DOWNLOADER_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;  // the program icon
constexpr int IDR_MENU = 129;
constexpr unsigned IDM_ABOUTBOX = 16;  // system-menu command of the About entry

// Controls of the main window (102).
constexpr int IDC_FILENAME = 1000;    // File Name box
constexpr int IDC_STATUS = 1012;      // status line of the last command
constexpr int IDC_OPEN = 1013;        // "Open File"
constexpr int IDC_DOWNLOAD = 1014;    // "Download Firmware"
constexpr int IDC_EQUIPMENT = 1015;   // the Equipment list, sorted by the control
constexpr int IDC_LOADED = 1016;      // "Firmware loaded to ..." line

// Templates of the main window (102) and of the windows the core creates through
// the desktop (100; 130 and 136 come from the Status windows' resources).
const DialogTemplate& GetDialogTemplate(int id);

// The string table; an id without a string gives an empty text.
std::string LoadResourceString(int id);
