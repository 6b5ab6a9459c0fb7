#pragma once
// The program's resources: dialog templates, control and command ids, string table.
// Every window of the core is built from these, whatever toolkit draws it.

#include "platform/DialogTemplate.h"

#include <string>

// Dialogs and their resources.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_DOWNLOADER_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;  // the program icon
constexpr int IDR_MENU = 129;
constexpr int IDD_PROGRESS = 130;
constexpr int IDD_TRANSFER = 136;
constexpr unsigned IDM_ABOUTBOX = 16;  // system-menu command of the About entry

// Controls of the main window (102).
constexpr int IDC_FILENAME = 1000;    // File Name box
constexpr int IDC_STATUS = 1012;      // status line of the last command
constexpr int IDC_OPEN = 1013;        // "Open File"
constexpr int IDC_DOWNLOAD = 1014;    // "Download Firmware"
constexpr int IDC_EQUIPMENT = 1015;   // the Equipment list, sorted by the control
constexpr int IDC_LOADED = 1016;      // "Firmware loaded to ..." line

// Controls of the Status windows.
constexpr int IDC_PROGRESS_BAR = 1007;
constexpr int IDC_PROGRESS_TEXT = 1008;
constexpr int IDC_FILE_TEXT = 1017;
constexpr int IDC_FILE_PROGRESS = 1018;
constexpr int IDC_BYTE_TEXT = 1019;
constexpr int IDC_BYTE_PROGRESS = 1020;

// Templates of the windows the core creates through the desktop (100, 130, 136).
const DialogTemplate& GetDialogTemplate(int id);

// The string table; an id without a string gives an empty text.
std::string LoadResourceString(int id);
