#pragma once
// Dialog 11047, "Communication Settings": its template, ids and status texts,
// for every toolkit that draws it.

#include "platform/DialogTemplate.h"

#include <string>

constexpr int IDD_COMM_SETTINGS = 11047;
constexpr int IDC_COMM_PORT = 11048;
constexpr int IDC_COMM_ADDRESS = 11049;
constexpr int IDC_COMM_BAUDRATE = 11050;
constexpr int IDC_COMM_PARITY = 11051;
constexpr int IDC_COMM_DATABITS = 11052;
constexpr int IDC_COMM_STOPBITS = 11053;
constexpr int IDC_COMM_STATUS = 11054;
// Labels of the serial parameters, hidden with their lists when USB is chosen.
constexpr int IDC_COMM_ADDRESS_LABEL = 1015;
constexpr int IDC_COMM_STOPBITS_LABEL = 1019;

// Status texts (string table).
constexpr int IDS_SERIAL_OK = 10102;
constexpr int IDS_SERIAL_ERROR = 10103;
constexpr int IDS_USB_OK = 10104;
constexpr int IDS_USB_ERROR = 10105;

const DialogTemplate& GetCommSettingsTemplate();
// The string-table texts 10102 … 10105; empty for any other id.
std::string LoadCommSettingsString(int id);
