/*
 * Lists the equipment table, one row for each model with the kind of firmware it takes, as text
 * columns or as one JSON object. AddModelsCommand only registers the flag and returns the callable
 * that prints, which reads the flag when it runs.
 */
#include "app/DownloadReport.h"
#include "catalogue/Catalogue.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/JsonOutput.h"

#include <memory>

namespace {
const char* KindText(FirmwareKind kind)
{
    switch (kind) {
    case FirmwareKind::Binary: return "binary image (.bin)";
    case FirmwareKind::Package: return "package (.fw)";
    // Leaves the switch for the return below, so a value outside the enum also reads as S-record.
    case FirmwareKind::SRecord: break;
    }
    return "S-record (.mot)";
}
}

CliRun AddModelsCommand(CLI::App& sub)
{
    // Shared with the returned lambda: the flag is bound by reference and must outlive this
    // function.
    auto json = std::make_shared<bool>(false);
    AddJsonFlag(sub, *json);
    return [json](CCliDesktop&) {
        if (*json) {
            CJsonWriter answer = BeginJsonAnswer("models");
            answer.Key("models").BeginArray();
            for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
                answer.BeginObject()
                    .Key("row").Int(row)
                    .Key("name").String(GetEquipmentName(row))
                    .Key("kind").String(FirmwareKindName(GetFirmwareKind(row)))
                    .Key("kind_text").String(KindText(GetFirmwareKind(row)))
                    .EndObject();
            answer.EndArray();
            return EndJsonAnswer(answer, std::nullopt, kExitSuccess);
        }
        for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
            CliPrintf(stdout, "%2d  %-8s %s\n", row, GetEquipmentName(row).c_str(), KindText(GetFirmwareKind(row)));
        return kExitSuccess;
    };
}
