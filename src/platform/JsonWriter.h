#pragma once
// A small JSON writer for what the programs report to scripts: brisel-cli's --json
// objects and the download record lines. Commas and nesting are its business; the
// caller says keys and values in order.
//
// Strings are bytes as the program holds them. Valid UTF-8 is kept as it stands;
// a byte that is not part of valid UTF-8 (a drive's identification text is whatever
// the drive sent) is written as the character of that byte's value (\u00XX), so
// the text stays valid JSON and no byte is lost.

#include <string>
#include <string_view>
#include <vector>

class CJsonWriter
{
public:
    CJsonWriter& BeginObject();
    CJsonWriter& EndObject();
    CJsonWriter& BeginArray();
    CJsonWriter& EndArray();
    // The name of the next value, inside an object.
    CJsonWriter& Key(std::string_view name);

    CJsonWriter& String(std::string_view text);
    CJsonWriter& Int(long long value);
    // A number with that many decimals; a value that is no finite number is null.
    CJsonWriter& Double(double value, int decimals);
    CJsonWriter& Bool(bool value);
    CJsonWriter& Null();

    // What was written so far: a whole JSON text once every object and array is closed.
    const std::string& Text() const { return m_text; }

private:
    void BeforeValue();

    std::string m_text;
    // Per open object or array: whether it holds a member yet.
    std::vector<bool> m_hasMember;
    bool m_bAfterKey = false;
};

// text as a JSON string, quotes included.
std::string JsonString(std::string_view text);
