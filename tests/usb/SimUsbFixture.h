#pragma once
// Installs a simulated USB bus as the driver in force for the length of a test.

#include "CSimUsbDriver.h"

#include <gtest/gtest.h>

class SimUsbTest : public ::testing::Test
{
protected:
    void SetUp() override { SetUsbDriver(&m_sim); }
    void TearDown() override { SetUsbDriver(nullptr); }

    // A drive that answers every request with its function code and the bytes 0xA0, 0xA1.
    static SimUsbDriveSetup EchoDrive()
    {
        SimUsbDriveSetup s;
        s.responder = [](const std::uint8_t* pdu, std::size_t length) {
            std::vector<std::uint8_t> reply;
            if (length > 0)
                reply = {pdu[0], 0xA0, 0xA1};
            return reply;
        };
        return s;
    }

    CSimUsbDriver m_sim;
};
