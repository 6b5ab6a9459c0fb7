/*
 * Builds JSON by appending straight to one string, with no tree in between. Keys and values first
 * pass through BeforeValue, which decides on the comma from a stack holding one flag per open
 * object or array. A key marks the value after it as part of the same member, so the pair gets one
 * comma at most. Text is escaped by AppendEscaped, which JsonString shares.
 */
#include "platform/JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace {
// Length of the valid UTF-8 sequence at text[at], 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    unsigned min;
    unsigned code;
    // C0 and C1 could only start overlong forms, and F5 upward lies past U+10FFFF, so these lead
    // bytes are refused at once.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are no valid UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

void AppendEscaped(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const std::size_t n = Utf8Length(text, i)) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // Bytes from 0x80 up get here only when no valid sequence starts at them. One byte is
            // consumed, so the scan resumes at the very next one.
            if (c < 0x20 || c >= 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}
}

std::string JsonString(std::string_view text)
{
    std::string out;
    AppendEscaped(out, text);
    return out;
}

void CJsonWriter::BeforeValue()
{
    // The comma, if one was due, already stands before the key.
    if (m_bAfterKey) {
        m_bAfterKey = false;
        return;
    }
    // For [1,2] the flag is false at 1 and true at 2, so only 2 gets a comma. At top level the
    // stack is empty and nothing is written.
    if (!m_hasMember.empty()) {
        if (m_hasMember.back())
            m_text += ',';
        m_hasMember.back() = true;
    }
}

CJsonWriter& CJsonWriter::BeginObject()
{
    BeforeValue();
    m_text += '{';
    m_hasMember.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::EndObject()
{
    // Needs an open level, since pop_back on an empty vector is undefined. The enclosing level was
    // marked when this object began, so a following sibling gets its comma.
    m_hasMember.pop_back();
    m_text += '}';
    return *this;
}

CJsonWriter& CJsonWriter::BeginArray()
{
    BeforeValue();
    m_text += '[';
    m_hasMember.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::EndArray()
{
    m_hasMember.pop_back();
    m_text += ']';
    return *this;
}

CJsonWriter& CJsonWriter::Key(std::string_view name)
{
    BeforeValue();
    AppendEscaped(m_text, name);
    m_text += ':';
    m_bAfterKey = true;
    return *this;
}

CJsonWriter& CJsonWriter::String(std::string_view text)
{
    BeforeValue();
    AppendEscaped(m_text, text);
    return *this;
}

CJsonWriter& CJsonWriter::Int(long long value)
{
    BeforeValue();
    m_text += std::to_string(value);
    return *this;
}

CJsonWriter& CJsonWriter::Double(double value, int decimals)
{
    // Tested before BeforeValue, because Null calls it too and a second call would add a stray
    // comma.
    if (!std::isfinite(value))
        return Null();
    BeforeValue();
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", decimals, value);
    m_text += number;
    return *this;
}

CJsonWriter& CJsonWriter::Bool(bool value)
{
    BeforeValue();
    m_text += value ? "true" : "false";
    return *this;
}

CJsonWriter& CJsonWriter::Null()
{
    BeforeValue();
    m_text += "null";
    return *this;
}
