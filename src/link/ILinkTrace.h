#pragma once
// An observer of the frames a link exchanges, for diagnosing a line that does not
// answer as it should. The link tells it every frame it sends and every reply it
// takes, as they stood on the wire, and the bytes it dropped as no answer of its own. It is called on the thread that runs the link's
// requests only (the user-interface thread of that link), never from the serial
// monitor thread or the USB notifier, so it needs no lock of its own for one link.
// A link without one pays nothing beyond a null test per frame.

#include "platform/Win32Defs.h"
#include "serial/LineErrors.h"

#include <string>

// How a reply was checked: on a serial line by its CRC; over USB it carries none.
enum class LinkIntegrity
{
    Nothing,  // no byte arrived
    CrcOk,
    CrcBad,
    Usb,
};

// Why bytes that came off the line were dropped instead of taken as the answer.
enum class LinkTraceDrop
{
    None,            // the reply the request took
    NotTheAnswer,    // another slave's address or another function's answer (a late one)
    AfterTheAnswer,  // the answer was complete: an echo, noise, a second talker
    OutsideExchange, // no request was waiting for an answer, or it had not yet gone out
    Overflow,        // more dropped bytes than could be kept to show (no data)
};

struct LinkTraceSend
{
    const BYTE* data = nullptr;  // as it went on the wire (over USB the PDU alone)
    int length = 0;
    bool bUsb = false;
    bool bSent = true;  // false: the transport refused it, nothing went out
};

struct LinkTraceReply
{
    const BYTE* data = nullptr;  // as it came off the wire
    int length = 0;
    // Milliseconds since the request was handed to the transport.
    double elapsedMs = 0.0;
    // What the wait was to end at: a byte count the caller asked for, or what the
    // completion rule predicts from the bytes received; -1 when the rule cannot tell
    // (fewer than three bytes, an unknown function) and over USB, which has no rule.
    int expectedLength = -1;
    bool bByCount = false;  // expectedLength is the caller's count, not the rule's
    LinkIntegrity integrity = LinkIntegrity::Nothing;
    // The link's error code once the wait ended (0, or kSerialNoResponse ...).
    int error = 0;
    // Not None: bytes that were dropped; only data, length and integrity (Usb or
    // Nothing) say more.
    LinkTraceDrop drop = LinkTraceDrop::None;
};

class ILinkTrace
{
public:
    virtual ~ILinkTrace() = default;
    virtual void OnSend(const LinkTraceSend& frame) = 0;
    virtual void OnReceive(const LinkTraceReply& reply) = 0;
    // Line errors (framing, parity, overrun) the serial port saw since it was last
    // told, at the first frame after they were counted (the reply they came with, or
    // the next request); a trace that shows only frames ignores them.
    virtual void OnLineErrors(const LineErrorCounts& errors) { (void)errors; }
};

// One line of text per frame, without its line end:
//   "TX 7 bytes: 01 2B 0E 04 01 70 77"
//   "RX 25 bytes after 12.4 ms, expected 25, CRC ok: 01 2B ..."
//   "RX 0 bytes after 101.0 ms, expected ?, nothing (no answer)"
//   "RX 9 bytes after 3.1 ms, usb: 2B 0E ..."
//   "RX 5 bytes dropped, not the answer: 01 42 00 10 A0"
std::string FormatLinkTrace(const LinkTraceSend& frame);
std::string FormatLinkTrace(const LinkTraceReply& reply);
//   "line errors: framing 1, parity 0, overrun 2"
std::string FormatLinkTrace(const LineErrorCounts& errors);
