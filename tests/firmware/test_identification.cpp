/*
 * These tables check the two steps that judge a firmware header: NormaliseHeaderName turns the raw
 * bytes into a name, and TestHeaderName compares a name with an equipment row. Both tables pair
 * the input with a row because the row can change the outcome. The second table passes its names
 * in directly, so its verdicts don't depend on the normalisation.
 */
#include "firmware/FirmwareIdentification.h"

#include <gtest/gtest.h>

namespace {
std::string Normalise(const std::string& header, EquipmentModel row)
{
    // The size travels with the pointer, so zero bytes inside or at the end of the header reach
    // the function, which a bare C string would cut off.
    return NormaliseHeaderName({reinterpret_cast<const BYTE*>(header.data()), header.size()}, row);
}
}

TEST(HeaderName, NormalisationSteps)
{
    using namespace std::string_literals;
    // header is a std::string for the cases with zero bytes; without the s suffix, "RVK40-\0"
    // would lose its stored zero on conversion.
    struct Case { std::string header; EquipmentModel row; const char* name; };
    // "TLM-4100-" loses its fourth character first, giving "TLM4100-", and then the dash at the
    // end. In "RVK40-\0" the last stored character is the zero, so the dash before it stays.
    const Case cases[] = {
        {"rvk-40 version 1.20.mot", 0, "RVK40 VERSION 1.20."},
        {"RVK40_XT", 4, "RVK40XT"},
        {"RVK40_XT", 0, "RVK40XT"},
        {"RVK40_XT", 3, "RVK40_XT"},      // only rows 0 and 4 drop the '_'
        {"RVK40 \t\r\nmot", 0, "RVK40"},  // blanks before "MOT" go
        {"MOTOR", 0, "MOTOR"},            // "MOT" at the start changes nothing
        {"RVK40-", 9, "RVK40"},
        {"TLM-4100-", 3, "TLM4100"},
        {"ABC-", 1, "ABC"},               // fourth and last at once: one removal
        {"AB-", 1, "AB"},
        {"-", 1, ""},
        {"", 1, ""},
        {"rvk40\0xyz"s, 0, "RVK40"},      // the name ends at a zero byte
        {"RVK40-\0"s, 0, "RVK40-"},       // the last stored character is the zero
        {"RVK-40\0"s, 0, "RVK40"},
        {"ab\0mot"s, 0, "AB"},            // "MOT" after the zero is never found
    };
    for (const Case& c : cases)
        EXPECT_EQ(Normalise(c.header, c.row), c.name) << c.header << " row " << c.row;
}

TEST(HeaderName, ModelTestOfEachRow)
{
    using V = HeaderVerdict;
    struct Case { EquipmentModel row; const char* name; V verdict; };
    // Rows 0 and 4 mirror each other: RVK40XT is a revision mismatch on row 0 and accepted on row
    // 4, and RVK40 the reverse. The empty name passes on row 9 but not on row 11.
    const Case cases[] = {
        {0, "RVK40", V::Accepted},          {0, "RVK40 V1.2", V::Accepted},
        {0, "RVK40XT", V::RevisionMismatch}, {0, "NEW RVK40XT", V::RevisionMismatch},
        {0, "RV40D", V::Accepted},          {0, "RV40DXT", V::ModelMismatch},
        {0, "MXT40", V::ModelMismatch},
        {4, "RVK40XT", V::Accepted},        {4, "RVK40", V::RevisionMismatch},
        {4, "RV40DXT", V::Accepted},        {4, "RVK40 V2", V::ModelMismatch},
        {4, "RV40D", V::ModelMismatch},
        {3, "TLMD4100", V::Accepted},       {3, "TLM4100 1.0", V::Accepted},   {3, "TLM41", V::ModelMismatch},
        {5, "HRBD600", V::Accepted},        {8, "PGND300", V::Accepted},       {8, "PGN", V::ModelMismatch},
        {9, "ANYTHING AT ALL", V::Accepted}, {9, "", V::Accepted},
        {1, "MXT40", V::Accepted},          {1, "RV40D", V::ModelMismatch},
        {2, "DLE07", V::Accepted},          {6, "RVK200", V::Accepted},        {6, "RVK201", V::ModelMismatch},
        {10, "NQB800 R3", V::Accepted},
        {-1, "UNDEFINED", V::ModelMismatch}, {-1, "RVK40", V::ModelMismatch}, {11, "", V::ModelMismatch},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestHeaderName(c.name, c.row), c.verdict) << c.name << " row " << c.row;
}
