#include "catalogue/Catalogue.h"
#include "cli/CliCommand.h"

#include <cstdio>

namespace {
const char* KindText(FirmwareKind kind)
{
    switch (kind) {
    case FirmwareKind::Binary: return "binary image (.bin)";
    case FirmwareKind::Package: return "package (.fw)";
    case FirmwareKind::SRecord: break;
    }
    return "S-record (.mot)";
}
}

CliRun AddModelsCommand(CLI::App&)
{
    return [](CCliDesktop&) {
        for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
            std::printf("%2d  %-8s %s\n", row, GetEquipmentName(row).c_str(), KindText(GetFirmwareKind(row)));
        return kExitSuccess;
    };
}
