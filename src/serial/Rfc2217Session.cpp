#include "serial/Rfc2217Session.h"

using namespace telnet;

namespace {
// A subnegotiation of the COM port option is a command byte and at most four of
// value; anything longer is no answer of ours and is not kept past this.
constexpr std::size_t kSubLimit = 64;
constexpr BYTE kServerOffset = 100;

void Command(std::vector<BYTE>& out, BYTE verb, BYTE option)
{
    out.insert(out.end(), {kIac, verb, option});
}
}

CRfc2217Session::CRfc2217Session()
{
    for (const BYTE option : {kBinary, kSuppressGoAhead}) {
        m_options[option].usWanted = true;
        m_options[option].himWanted = true;
    }
    m_options[kComPortOption].usWanted = true;
}

std::vector<BYTE> CRfc2217Session::Greeting()
{
    std::vector<BYTE> out;
    for (const BYTE option : {kBinary, kSuppressGoAhead, kComPortOption}) {
        Command(out, kWill, option);
        m_options[option].usAsked = true;
    }
    for (const BYTE option : {kBinary, kSuppressGoAhead}) {
        Command(out, kDo, option);
        m_options[option].himAsked = true;
    }
    return out;
}

void CRfc2217Session::EncodeData(const BYTE* bytes, std::size_t count, std::vector<BYTE>& out)
{
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == kIac)
            out.push_back(kIac);
    }
}

std::vector<BYTE> CRfc2217Session::ComPortRequest(ComPortCommand command, const std::vector<BYTE>& value)
{
    std::vector<BYTE> out{kIac, kSb, kComPortOption, static_cast<BYTE>(command)};
    EncodeData(value.data(), value.size(), out);
    out.insert(out.end(), {kIac, kSe});
    return out;
}

std::vector<BYTE> CRfc2217Session::BaudRateValue(std::uint32_t baud)
{
    return {static_cast<BYTE>(baud >> 24), static_cast<BYTE>(baud >> 16), static_cast<BYTE>(baud >> 8),
            static_cast<BYTE>(baud)};
}

void CRfc2217Session::Receive(const BYTE* bytes, std::size_t count, std::vector<BYTE>& data, std::vector<BYTE>& reply)
{
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE b = bytes[i];
        switch (m_state) {
        case State::Data:
            if (b == kIac)
                m_state = State::Iac;
            else
                data.push_back(b);
            break;
        case State::Iac:
            m_state = State::Data;
            if (b == kIac) {
                data.push_back(b);
            } else if (b >= kWill && b <= kDont) {
                m_verb = b;
                m_state = State::Option;
            } else if (b == kSb) {
                m_sub.clear();
                m_state = State::Sub;
            }
            // Any other command (NOP, go-ahead, break …) carries nothing for a byte pipe.
            break;
        case State::Option:
            Negotiate(m_verb, b, reply);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == kIac)
                m_state = State::SubIac;
            else if (m_sub.size() < kSubLimit)
                m_sub.push_back(b);
            break;
        case State::SubIac:
            if (b == kSe) {
                EndSubnegotiation();
                m_state = State::Data;
            } else {
                // IAC IAC inside is a value byte; anything else ends a malformed one.
                if (b == kIac && m_sub.size() < kSubLimit)
                    m_sub.push_back(b);
                m_state = b == kIac ? State::Sub : State::Data;
            }
            break;
        }
    }
}

void CRfc2217Session::Negotiate(BYTE verb, BYTE option, std::vector<BYTE>& reply)
{
    OptionState& o = m_options[option];
    if (verb == kDo || verb == kDont)
        OnDo(o, verb == kDo, option, reply);
    else
        OnWill(o, verb == kWill, option, reply);
    if (option == kComPortOption && (verb == kDo || verb == kDont))
        m_agreement = o.usOn ? ComPortAgreement::Agreed : ComPortAgreement::Refused;
}

// Our side of an option. A request we made is answered by the far end's DO or DONT,
// which is not answered again; only a change the far end asks for is, so no two
// ends can talk themselves into a loop.
void CRfc2217Session::OnDo(OptionState& o, bool enable, BYTE option, std::vector<BYTE>& reply)
{
    const bool asked = o.usAsked;
    o.usAsked = false;
    if (enable && o.usWanted) {
        if (!o.usOn && !asked)
            Command(reply, kWill, option);
        o.usOn = true;
    } else if (enable) {
        Command(reply, kWont, option);
    } else {
        if (o.usOn && !asked)
            Command(reply, kWont, option);
        o.usOn = false;
    }
}

void CRfc2217Session::OnWill(OptionState& o, bool enable, BYTE option, std::vector<BYTE>& reply)
{
    const bool asked = o.himAsked;
    o.himAsked = false;
    if (enable && o.himWanted) {
        if (!o.himOn && !asked)
            Command(reply, kDo, option);
        o.himOn = true;
    } else if (enable) {
        // Echo and the rest: the far end is to pass bytes and nothing else.
        Command(reply, kDont, option);
    } else {
        if (o.himOn && !asked)
            Command(reply, kDont, option);
        o.himOn = false;
    }
}

void CRfc2217Session::EndSubnegotiation()
{
    if (m_sub.size() < 2 || m_sub[0] != kComPortOption || m_sub[1] <= kServerOffset)
        return;
    const BYTE command = static_cast<BYTE>(m_sub[1] - kServerOffset);
    // Notifications of line and modem state, and the answers to commands never sent,
    // are not kept.
    if (command >= sizeof m_answers / sizeof m_answers[0])
        return;
    Answer& answer = m_answers[command];
    answer.value.assign(m_sub.begin() + 2, m_sub.end());
    ++answer.count;
}
