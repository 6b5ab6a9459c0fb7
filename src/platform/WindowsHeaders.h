#pragma once
// <windows.h> as the core includes it on Windows: lean, without min/max macros,
// and without the A/W macros that would rename the core's own members of the same
// names (IDesktop::MessageBox, PeekMessage, DispatchMessage). Code that wants the
// system's functions calls them by their real names (MessageBoxA, ...).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// libusb.h and others include winsock2.h; it must come before windows.h.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#undef MessageBox
#undef PeekMessage
#undef DispatchMessage
#undef GetMessage
#undef PostMessage
#undef SendMessage
#undef CreateDialog
#undef LoadString
#undef GetObject
#undef DrawText
#undef CreateFile
#undef DeleteFile
#undef CopyFile
#undef MoveFile
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef ERROR

// The values the core relies on are the system's own.
static_assert(PBM_SETPOS == 1026 && PBM_SETRANGE32 == 1030);
static_assert(DBT_DEVICEARRIVAL == 0x8000 && DBT_DEVTYP_DEVICEINTERFACE == 5);
static_assert(MB_YESNO == 4 && IDYES == 6 && WM_DEVICECHANGE == 0x0219);
static_assert(PURGE_RXCLEAR == 8 && PURGE_TXABORT == 1);
