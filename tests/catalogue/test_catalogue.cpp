#include "catalogue/Catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace {
// Collects the rows that meet a condition. Comparing whole sets makes a surplus row fail as well
// as a lacking one. The parameter is a plain function pointer, so the lambdas passed in must not
// capture anything.
std::set<EquipmentModel> RowsWhere(bool (*has)(const EquipmentRow&))
{
    std::set<EquipmentModel> rows;
    for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
        if (has(GetEquipmentRow(row)))
            rows.insert(row);
    return rows;
}
}

TEST(Catalogue, RowsNamesKindsAndBases)
{
    struct Case { EquipmentModel row; const char* name; FirmwareKind kind; std::uint32_t base; const char* ext; };
    // The last two cases lie just outside the table on either side. They fall back to "Undefined"
    // and the S-record defaults, so these getters accept a row that was not found.
    const Case cases[] = {
        {0, "RVK40", FirmwareKind::SRecord, 0, "mot"},     {1, "MXT40", FirmwareKind::SRecord, 0, "mot"},
        {2, "DLE07", FirmwareKind::Binary, 0, "bin"},      {3, "TLM4100", FirmwareKind::SRecord, 0, "mot"},
        {4, "RVK40XT", FirmwareKind::SRecord, 0, "mot"},   {5, "HRB600", FirmwareKind::SRecord, 0, "mot"},
        {6, "RVK200", FirmwareKind::Package, 0x1000, "fw"}, {7, "RVK201", FirmwareKind::Package, 0x1000, "fw"},
        {8, "PGN300", FirmwareKind::SRecord, 0, "mot"},    {9, "ZEN300", FirmwareKind::SRecord, 0, "mot"},
        {10, "NQB800", FirmwareKind::Package, 0x1000, "fw"},
        {-1, "Undefined", FirmwareKind::SRecord, 0, "mot"}, {11, "Undefined", FirmwareKind::SRecord, 0, "mot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(GetEquipmentName(c.row), c.name);
        EXPECT_EQ(GetFirmwareKind(c.row), c.kind);
        EXPECT_EQ(GetImageBase(c.row), c.base);
        EXPECT_STREQ(GetDefaultExtension(GetFirmwareKind(c.row)), c.ext);
        // The row itself is fetched only when the index is valid. Comparing the two conditions for
        // equality checks both directions: packages use the package transfer, and other kinds do
        // not.
        if (IsEquipmentRow(c.row)) {
            EXPECT_EQ(GetEquipmentRow(c.row).transfer == TransferKind::PackageTransfer,
                      c.kind == FirmwareKind::Package);
        }
    }
    // Each filter is a label and a pattern parted by a bar and closed by two, the form MFC file
    // dialogs take.
    EXPECT_STREQ(GetFileFilter(FirmwareKind::SRecord), "Firmware (*.mot)|*.mot||");
    EXPECT_STREQ(GetFileFilter(FirmwareKind::Binary), "Firmware (*.bin)|*.bin||");
    EXPECT_STREQ(GetFileFilter(FirmwareKind::Package), "Firmware (*.fw)|*.fw||");
}

TEST(Catalogue, RowOfNameExactOrIgnoringCase)
{
    struct Case { const char* text; EquipmentModel exact; EquipmentModel noCase; };
    // Names match as a whole: "RVK40" begins "RVK40XT" yet each finds its own row, while a
    // shortened name or a trailing space finds none. The fallback name "Undefined" is not a row
    // either.
    const Case cases[] = {
        {"RVK40", 0, 0}, {"RVK40XT", 4, 4}, {"rvk40xt", -1, 4}, {"Zen300", -1, 9},
        {"RVK4", -1, -1}, {"RVK40 ", -1, -1}, {"", -1, -1}, {"Undefined", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FindEquipmentRow(c.text), c.exact);
        EXPECT_EQ(FindEquipmentRowNoCase(c.text), c.noCase);
    }
}

TEST(Catalogue, DriveIdentificationTextsBelongToTheirRows)
{
    struct Case { const char* text; EquipmentModel row; };
    // Drives report other texts than the model names, such as RV40D for RVK40; ZEN300 is the same
    // in both. The match is exact, including case.
    const Case cases[] = {{"RV40D", 0}, {"RV40DXT", 4}, {"TLMD4100", 3}, {"HRBD600", 5}, {"PGND300", 8},
                          {"ZEN300", 9}, {"rv40d", -1}, {"RV40", -1}, {"RVK40", -1}, {"RV40D ", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(FindDriveIdTextRow(c.text), c.row) << c.text;
    // The list of texts and the catalogue rows hold the same strings separately, so each entry is
    // checked against the row it points to.
    for (int i = 0; i < kDriveIdTextCount; ++i) {
        const DriveIdText& t = GetDriveIdTexts()[i];
        EXPECT_STREQ(GetEquipmentRow(t.row).pszDriveIdText, t.pszText);
    }
}

TEST(Catalogue, RowPropertiesHoldForExactlyTheirRows)
{
    using Rows = std::set<EquipmentModel>;
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.bHeaderDropsUnderscore; }), (Rows{0, 4}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.sisterHeader != SisterHeaderMatch::None; }), (Rows{0, 4}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.bHeaderAcceptsAny; }), (Rows{9}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.nIdReadCode == 4; }), (Rows{0, 1, 4}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return !r.bCheckDrive; }), (Rows{1}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.bGoOnWithoutIdentity; }), (Rows{2}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.revision == RevisionRule::ImageWord; }), (Rows{6, 7, 10}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.revision == RevisionRule::BelowFour; }), (Rows{3, 5, 8}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.revision == RevisionRule::FourWithDriveId; }),
              (Rows{0, 2, 4, 9}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.bVersionSelectsMagic; }), (Rows{2}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.nPageTarget == 6; }), (Rows{1}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.bSinglePage; }), (Rows{2}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.bIgnoreFirstPrepareRefusal; }), (Rows{1, 6, 7, 10}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.bReattachOnStatus32; }), (Rows{0, 2, 3, 4, 5, 8, 9}));
    EXPECT_EQ(GetEquipmentName(GetEquipmentRow(0).nSisterHeaderRow), "RVK40XT");
    EXPECT_EQ(GetEquipmentName(GetEquipmentRow(4).nSisterHeaderRow), "RVK40");
    EXPECT_EQ(GetEquipmentName(GetEquipmentRow(6).nPackageSisterRow), "RVK201");
    EXPECT_EQ(GetEquipmentName(GetEquipmentRow(7).nPackageSisterRow), "RVK200");
    EXPECT_EQ(GetEquipmentName(GetEquipmentRow(10).nPackageSisterRow), "RVK200");
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.nPackageSisterRow >= 0; }), (Rows{6, 7, 10}));
    // The values the sets above leave open: every other row holds the usual one.
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.sisterHeader == SisterHeaderMatch::Contains; }), (Rows{0}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.sisterHeader == SisterHeaderMatch::Equals; }), (Rows{4}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.nSisterHeaderRow >= 0; }), (Rows{0, 4}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.pszDriveIdText != nullptr; }), (Rows{0, 3, 4, 5, 8, 9}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.revision == RevisionRule::None; }), (Rows{1}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.nIdReadCode == 1; }), (Rows{2, 3, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.nPageTarget == 1; }), (Rows{0, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(RowsWhere([](const EquipmentRow& r) { return r.nSisterHeaderRow < -1 || r.nPackageSisterRow < -1; }),
              Rows{});
}
