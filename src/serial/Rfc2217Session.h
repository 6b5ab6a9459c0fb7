#pragma once
// The telnet side of a serial line reached through RFC 2217: the few options a
// byte pipe needs (binary both ways, suppress go-ahead, the COM port option), IAC
// doubled on the way out and undoubled on the way in, and the far end's answers to
// the line settings. No socket here: bytes in, bytes out, so it is tested alone.

#include "platform/Win32Defs.h"

#include <cstdint>
#include <vector>

namespace telnet {
constexpr BYTE kIac = 255;
constexpr BYTE kDont = 254;
constexpr BYTE kDo = 253;
constexpr BYTE kWont = 252;
constexpr BYTE kWill = 251;
constexpr BYTE kSb = 250;
constexpr BYTE kSe = 240;
constexpr BYTE kBinary = 0;
constexpr BYTE kSuppressGoAhead = 3;
constexpr BYTE kComPortOption = 44;
}

// The COM port option's commands (client to server; the server answers with 100 more).
enum class ComPortCommand : BYTE
{
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    PurgeData = 12,
};

// PURGE-DATA's values: what the access server discards.
constexpr BYTE kPurgeFromDevice = 1;  // what the device sent, not yet passed to us
constexpr BYTE kPurgeToDevice = 2;    // what we sent, not yet written to the device

enum class ComPortAgreement
{
    Pending,  // asked for, no answer yet
    Agreed,   // the far end takes the COM port option
    Refused,  // the far end said DONT
};

class CRfc2217Session
{
public:
    CRfc2217Session();

    // What a client says first: WILL and DO for binary and suppress go-ahead, WILL
    // for the COM port option.
    std::vector<BYTE> Greeting();
    // Takes bytes from the far end, in any cuts: data bytes are appended to data,
    // whatever must be answered (option negotiation) to reply.
    void Receive(const BYTE* bytes, std::size_t count, std::vector<BYTE>& data, std::vector<BYTE>& reply);
    // Data for the far end, each IAC doubled.
    static void EncodeData(const BYTE* bytes, std::size_t count, std::vector<BYTE>& out);
    // IAC SB COM-PORT-OPTION command value IAC SE, IACs of the value doubled.
    static std::vector<BYTE> ComPortRequest(ComPortCommand command, const std::vector<BYTE>& value);
    static std::vector<BYTE> BaudRateValue(std::uint32_t baud);

    ComPortAgreement Agreement() const { return m_agreement; }
    // The far end's answers to each command: how many came, and the value of the last
    // (a baud rate as its four bytes in network order).
    unsigned AnswerCount(ComPortCommand command) const { return m_answers[Index(command)].count; }
    const std::vector<BYTE>& LastAnswer(ComPortCommand command) const { return m_answers[Index(command)].value; }

private:
    enum class State
    {
        Data,
        Iac,
        Option,  // after IAC WILL/WONT/DO/DONT
        Sub,     // inside IAC SB ... IAC SE
        SubIac,
    };
    struct OptionState
    {
        bool usWanted = false, usOn = false, usAsked = false;
        bool himWanted = false, himOn = false, himAsked = false;
    };
    struct Answer
    {
        unsigned count = 0;
        std::vector<BYTE> value;
    };

    static std::size_t Index(ComPortCommand command) { return static_cast<std::size_t>(command); }
    void Negotiate(BYTE verb, BYTE option, std::vector<BYTE>& reply);
    void OnDo(OptionState& o, bool enable, BYTE option, std::vector<BYTE>& reply);
    void OnWill(OptionState& o, bool enable, BYTE option, std::vector<BYTE>& reply);
    void EndSubnegotiation();

    State m_state = State::Data;
    BYTE m_verb = 0;
    std::vector<BYTE> m_sub;
    OptionState m_options[256];
    ComPortAgreement m_agreement = ComPortAgreement::Pending;
    Answer m_answers[13];
};
