#pragma once
// The program icon (resource 128), drawn for Brisel and built into the program in
// several sizes so the window manager, the About box and the task bar pick the
// sharpest one.

#include <wx/iconbndl.h>

const wxIconBundle& GetProgramIcons();
