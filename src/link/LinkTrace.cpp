#include "link/ILinkTrace.h"

#include "link/CModbusLink.h"
#include "platform/Text.h"

namespace {
// Two digits per byte, with a space between bytes and none at the end: the bytes 0x01 0xA3 give
// "01 A3". A length of 0 or less gives an empty string.
std::string Hex(const BYTE* data, int length)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(length > 0 ? length : 0) * 3);
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < length; ++i) {
        if (i)
            text += ' ';
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

const char* Verdict(LinkIntegrity integrity)
{
    switch (integrity) {
    case LinkIntegrity::Nothing: return "nothing";
    case LinkIntegrity::CrcOk: return "CRC ok";
    case LinkIntegrity::CrcBad: return "CRC bad";
    case LinkIntegrity::Usb: return "usb";
    }
    return "";
}

std::string Outcome(int error)
{
    switch (error) {
    case 0: return {};
    case kSerialNoResponse: return " (no answer)";
    case kSerialResponseIncomplete: return " (incomplete)";
    case kLinkUsbNotOpen: return " (USB not open)";
    default: return Format(" (error %d)", error);
    }
}
}

std::string FormatLinkTrace(const LinkTraceSend& frame)
{
    std::string line = Format("TX %d bytes", frame.length);
    if (!frame.bSent)
        line += " (not sent)";
    if (frame.bUsb)
        line += ", usb";
    return line + ": " + Hex(frame.data, frame.length);
}

namespace {
std::string FormatDropped(const LinkTraceReply& reply)
{
    if (reply.drop == LinkTraceDrop::Overflow)
        return Format("RX %d more bytes dropped, too many to show", reply.length);
    std::string line = Format("RX %d bytes dropped, ", reply.length);
    switch (reply.drop) {
    case LinkTraceDrop::NotTheAnswer: line += "not the answer"; break;
    case LinkTraceDrop::AfterTheAnswer: line += "after the answer"; break;
    default: line += "outside an exchange"; break;
    }
    if (reply.integrity == LinkIntegrity::Usb)
        line += ", usb";
    if (reply.length > 0 && reply.data)
        line += ": " + Hex(reply.data, reply.length);
    return line;
}
}

std::string FormatLinkTrace(const LinkTraceReply& reply)
{
    if (reply.drop != LinkTraceDrop::None)
        return FormatDropped(reply);
    std::string line = Format("RX %d bytes after %.1f ms", reply.length, reply.elapsedMs);
    if (reply.integrity != LinkIntegrity::Usb) {
        if (reply.expectedLength < 0)
            line += ", expected ?";
        else
            line += Format(reply.bByCount ? ", expected %d (count)" : ", expected %d", reply.expectedLength);
    }
    line += ", ";
    line += Verdict(reply.integrity);
    line += Outcome(reply.error);
    if (reply.length > 0)
        line += ": " + Hex(reply.data, reply.length);
    return line;
}

std::string FormatLinkTrace(const LineErrorCounts& errors)
{
    return DescribeLineErrors(errors);
}
