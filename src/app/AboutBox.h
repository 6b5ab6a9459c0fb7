#pragma once
// The About box, resource 100: shown modally by the About command.

#include "platform/DialogTemplate.h"

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDR_MAINFRAME = 128;  // the program icon

const DialogTemplate& GetAboutBoxTemplate();
