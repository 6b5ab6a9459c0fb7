#pragma once
// What the drive says of itself: its identification objects (Read Device
// Identification) and its holding register 24. The Download command reads them to
// check the drive and, after run mode, to see its new firmware answer; the Identify
// command reads them to show them. Both open their link here and read through here.

#include "app/CommSettings.h"
#include "platform/Win32Defs.h"

#include <optional>
#include <string>
#include <vector>

class CModbusLink;
class CWnd;

// The reply timeout of every request until the transfer sets its own.
constexpr unsigned kIdentifyTimeout = 100;

// What the drive said of itself; unset where it was not asked or gave no answer.
struct DriveAnswers
{
    std::optional<std::string> identification;   // object 1
    std::optional<unsigned> revision;            // object 160, low byte first
    std::optional<unsigned> versionRegister;     // holding register 24
    std::optional<std::string> firmwareVersion;  // object 2 (a download asks it once before its transfer)
    std::optional<std::string> programmingMode;  // object 161
};

// How one read of the drive ended.
enum class DriveReadState
{
    Answered,
    NoAnswer,     // nothing came within the timeout
    Incomplete,   // part of a reply came, then the time ran out
    BadCrc,       // a reply came with a wrong CRC
    Refused,      // an exception reply: DriveRead::exception holds its code
    Interrupted,  // a stop request ended the exchange
    Failed,       // anything else: DriveRead::error holds the link's code
};

struct DriveRead
{
    DriveReadState state = DriveReadState::Failed;
    int error = 0;       // the link's error code once it ended
    BYTE exception = 0;  // Refused: the drive's exception code
    // An object read: the objects of the reply, each as its bytes came (none: an
    // answer that held no object).
    std::vector<std::string> objects;
    // Register 24: its value, when both of its bytes came. Object 160: the revision
    // in its first object, low byte first, when that object holds a byte.
    std::optional<unsigned> number;

    bool IsAnswered() const { return state == DriveReadState::Answered; }
    // The objects as one text, the way a drive's name is compared: each up to its
    // first NUL, "\r\r\n" between them.
    std::string Text() const;
};

enum class LinkOpening
{
    Opened,
    NotOpened,    // the port did not open
    LineRefused,  // it opened, but took no line setting: still open, to be asked why
};

class CDriveReader
{
public:
    explicit CDriveReader(CModbusLink& link) : m_link(link) {}

    // Opens the link on comm's port (owner: of a USB re-attach box; nullptr: none)
    // and sets comm's line with kIdentifyTimeout.
    static LinkOpening OpenLink(CModbusLink& link, const CommSettings& comm, CWnd* owner);

    // Object objectId, asked with readCode.
    DriveRead ReadObject(BYTE readCode, BYTE objectId);
    // Asked with firstCode and, when the drive refuses that, once more with secondCode.
    DriveRead ReadObject(BYTE objectId, BYTE firstCode, BYTE secondCode);
    // Holding register 24: the version of the drive's firmware.
    DriveRead ReadVersionRegister();

private:
    // The read that the link did not answer with TRUE; exceptionReply holds the
    // reply's first bytes (function, exception code).
    DriveRead Failure(const BYTE* exceptionReply) const;

    CModbusLink& m_link;
};
