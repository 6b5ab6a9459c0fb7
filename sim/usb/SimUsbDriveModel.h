#pragma once
// A simulated USB drive that answers with the drive model (link brisel_sim too).

#include "CSimUsbDriver.h"
#include "sim/CDriveModel.h"

// The model must outlive the drive's attachment.
inline SimUsbDriveSetup DriveModelSetup(CDriveModel& model)
{
    SimUsbDriveSetup setup;
    setup.responder = [&model](const std::uint8_t* pdu, std::size_t length) { return model.HandlePdu(pdu, length); };
    return setup;
}
