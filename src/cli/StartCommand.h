#pragma once
// brisel-cli start, and what a download says of the drives its ending left in their
// bootloader: the way back, with the start command to give.

#include "app/CDownloadRun.h"

#include <string>

// One line on stderr per port whose drive the download left in its bootloader
// ("[PORT] " before it when there are several); nothing for a drive that runs.
void PrintWhereDrivesWereLeft(const DownloadRunResult& run, EquipmentModel row);
