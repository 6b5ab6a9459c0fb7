#pragma once
// The --port option of the subcommands that talk to one drive: its name resolved
// (app/PortChoice.h) against the profile and bound for the run.

#include "app/CDownloaderApp.h"
#include "app/PortChoice.h"

#include <string>

// The start of such a subcommand: the profile (LoadCliProfile) into settings and the
// --port option resolved against it, then bound for the run: its device path to its
// COM port, its USB selection for every USB connection. False, with the usage error
// said on stderr, when the option names no port; nothing is bound then.
bool StartWithPort(const std::string& option, CDownloaderApp& settings, PortChoice& choice);

// A plain USB choice takes the first drive present; when there are several, which one
// that is, which others were seen and how to choose one, on stderr.
void SayWhichUsbDrive(const PortChoice& choice);
