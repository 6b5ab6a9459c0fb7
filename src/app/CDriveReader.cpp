/*
 * Turns exchanges on a Modbus link into DriveRead values. OpenLink has to succeed first, since the
 * reads use the link as they find it and leave closing it to the caller. A good reply is unpacked
 * into objects or a number; any other ending goes through Failure, which sorts the link's error
 * into a state.
 */
#include "app/CDriveReader.h"

#include "link/CModbusLink.h"
#include "platform/StopRequest.h"

namespace {
// Both directions of a link take at most a frame and its reply.
constexpr unsigned kLinkBufferSize = 512;
// Room for every object one reply can carry.
constexpr std::size_t kObjectBufferSize = 248;
constexpr BYTE kRevisionObject = 160;
constexpr WORD kVersionRegister = 24;
}

std::string DriveRead::Text() const
{
    std::string text;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i)
            text += "\r\r\n";
        text += objects[i].substr(0, objects[i].find('\0'));
    }
    return text;
}

LinkOpening CDriveReader::OpenLink(CModbusLink& link, const CommSettings& comm, CWnd* owner)
{
    if (!link.Open(comm.port, owner, kLinkBufferSize, kLinkBufferSize))
        return LinkOpening::NotOpened;
    if (!link.Configure(static_cast<unsigned>(comm.baudRate), comm.dataBits, comm.stopBits, comm.parity,
                        kIdentifyTimeout))
        return LinkOpening::LineRefused;
    return LinkOpening::Opened;
}

DriveRead CDriveReader::Failure(const BYTE* exceptionReply) const
{
    DriveRead read;
    read.error = m_link.GetError();
    // A stop request is tested first, so an exchange it cut short reads as Interrupted whatever
    // error the link recorded. An error matched by no branch keeps the default Failed.
    if (IsStopRequested())
        read.state = DriveReadState::Interrupted;
    else if (read.error == kSerialNoResponse)
        read.state = DriveReadState::NoAnswer;
    else if (read.error == kSerialResponseIncomplete)
        read.state = DriveReadState::Incomplete;
    else if (read.error == kLinkCrcError)
        read.state = DriveReadState::BadCrc;
    else if (read.error == kLinkExceptionResponse)
        read.state = DriveReadState::Refused;
    // Other endings may leave the buffer unwritten, and ReadObject's starts uninitialised, so the
    // second byte is read only here.
    if (read.state == DriveReadState::Refused)
        read.exception = exceptionReply[1];
    return read;
}

DriveRead CDriveReader::ReadObject(BYTE readCode, BYTE objectId)
{
    BYTE conformity = 0, more = 0, next = 0, count = 0;
    BYTE objects[kObjectBufferSize];
    if (!m_link.ReadDeviceId(readCode, objectId, conformity, more, next, count, objects, sizeof objects))
        return Failure(objects);
    DriveRead read;
    read.state = DriveReadState::Answered;
    // The link hands back whole objects only: id, length, then the value.
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        // With the bytes 1, 3, 'A', 'B', 'C' the length is 3 and at moves from 0 to 5, the next
        // object's id.
        const std::size_t length = objects[at + 1];
        read.objects.emplace_back(reinterpret_cast<const char*>(objects + at + 2), length);
        at += length + 2;
    }
    if (objectId == kRevisionObject && !read.objects.empty() && !read.objects[0].empty()) {
        const std::string& value = read.objects[0];
        // The bytes 0x34, 0x12 give 0x1234; a lone 0x34 gives 0x34. The casts keep a byte above
        // 0x7F from turning negative where char is signed.
        read.number = static_cast<unsigned char>(value[0]) +
                      256u * (value.size() > 1 ? static_cast<unsigned char>(value[1]) : 0u);
    }
    return read;
}

DriveRead CDriveReader::ReadObject(BYTE objectId, BYTE firstCode, BYTE secondCode)
{
    // Silence or a damaged reply is returned as it is, so a drive that does not answer costs one
    // request, not two.
    DriveRead read = ReadObject(firstCode, objectId);
    if (read.state == DriveReadState::Refused)
        read = ReadObject(secondCode, objectId);
    return read;
}

DriveRead CDriveReader::ReadVersionRegister()
{
    BYTE count = 0;
    BYTE data[2] = {};
    // Read Holding Registers hands the register back low byte first.
    if (!m_link.ReadData(3, kVersionRegister, 1, count, data, sizeof data) || count < 2)
        return Failure(data);
    DriveRead read;
    read.state = DriveReadState::Answered;
    read.number = data[0] | (unsigned{data[1]} << 8);
    return read;
}
