#pragma once
// Resources of the Status windows (templates 130 and 136): the link and the
// commands show them, so they sit below every layer that does.

#include "platform/DialogTemplate.h"

constexpr int IDD_PROGRESS = 130;
constexpr int IDD_TRANSFER = 136;

// Controls of the Status windows.
constexpr int IDC_PROGRESS_BAR = 1007;
constexpr int IDC_PROGRESS_TEXT = 1008;
constexpr int IDC_FILE_TEXT = 1017;
constexpr int IDC_FILE_PROGRESS = 1018;
constexpr int IDC_BYTE_TEXT = 1019;
constexpr int IDC_BYTE_PROGRESS = 1020;

// Template 130 or 136; any other id throws std::out_of_range.
const DialogTemplate& GetStatusTemplate(int id);
