// The JSON writer: every byte string comes out as a JSON string that means the same
// text, and commas land where a parser expects them.
#include "platform/JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(JsonWriter, StringsAreEscapedAndNonUtf8BytesKeptAsTheirCharacter)
{
    struct Case
    {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a \"quoted\" \\ path", R"("a \"quoted\" \\ path")"},
        {"line\nbreak\r\ttab\b\f", R"("line\nbreak\r\ttab\b\f")"},
        {std::string("nul\0one\x01\x1f\x7f", 10), R"("nul\u0000one\u0001\u001f\u007f")"},
        // Valid UTF-8 of two, three and four bytes stays as it is.
        {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x94\xA7", "\"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x94\xA7\""},
        // A Latin-1 byte, a cut sequence, an overlong slash, a surrogate, past U+10FFFF.
        {"\xFC", R"("\u00fc")"},
        {"\xE2\x82", R"("\u00e2\u0082")"},
        {"\xC0\xAF", R"("\u00c0\u00af")"},
        {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},
        {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(JsonString(c.text), c.json);
    }
}

TEST(JsonWriter, NestedObjectsAndArraysGetTheirCommas)
{
    CJsonWriter json;
    json.BeginObject();
    json.Key("name").String("x");
    json.Key("list").BeginArray().Int(1).Int(-2).BeginObject().EndObject().BeginArray().EndArray().EndArray();
    json.Key("ok").Bool(true);
    json.Key("none").Null();
    json.Key("seconds").Double(1.23456, 3);
    json.Key("nan").Double(0.0 / 0.0, 3);
    json.Key("inner").BeginObject().Key("a").Bool(false).Key("b").Int(0).EndObject();
    json.EndObject();
    EXPECT_EQ(json.Text(), R"({"name":"x","list":[1,-2,{},[]],"ok":true,"none":null,"seconds":1.235,)"
                           R"("nan":null,"inner":{"a":false,"b":0}})");
}
