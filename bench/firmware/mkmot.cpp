// brisel-mkmot: writes an S-record firmware file of the program's own making.
//   brisel-mkmot --header TEXT [--type 1|2|3] [--record N] [--seed N] OUT ADDRESS:SIZE...
// samples/RVK40-demo.mot is made by:
//   brisel-mkmot --header RVK40 --type 1 --record 32 samples/RVK40-demo.mot 0x0000:4096 0x1400:1024

#include "common/SRecordText.h"

#include <CLI/CLI.hpp>

int main(int argc, char** argv)
{
    CLI::App app{"Writes an S-record firmware file", "brisel-mkmot"};
    std::string header, out;
    std::string typeText = "3";
    std::size_t record = 32;
    std::uint32_t seed = 2061;
    std::vector<std::string> segments;
    app.add_option("--header", header, "Text of the S0 header record")->required();
    app.add_option("--type", typeText, "Data record type: 1, 2 or 3")->check(CLI::IsMember({"1", "2", "3"}));
    // The count byte of a record covers address, data and checksum. With the 4-byte address of S3,
    // 250 data bytes give 4 + 250 + 1 = 255, the most that one byte holds.
    app.add_option("--record", record, "Data bytes per record")->check(CLI::Range(1, 250));
    app.add_option("--seed", seed, "Seed of the data bytes");
    app.add_option("OUT", out, "File to write")->required();
    app.add_option("SEGMENTS", segments, "ADDRESS:SIZE of each block of data")->required();
    CLI11_PARSE(app, argc, argv);

    std::vector<srec::Segment> blocks;
    for (const std::string& s : segments) {
        const auto colon = s.find(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "segment %s is not ADDRESS:SIZE\n", s.c_str());
            return 2;
        }
        // Base 0 takes the base from the prefix: 0x1400 is hexadecimal, 4096 decimal, and a
        // leading 0 means octal.
        const auto address = static_cast<std::uint32_t>(std::stoul(s.substr(0, colon), nullptr, 0));
        const auto size = static_cast<std::size_t>(std::stoul(s.substr(colon + 1), nullptr, 0));
        // Each block adds its index to the seed, so blocks of equal size do not repeat the same
        // bytes: by default the first uses 2061, the second 2062.
        blocks.push_back({address, srec::FirmwareBytes(size, seed + static_cast<std::uint32_t>(blocks.size()))});
    }
    // The option check has limited typeText to a single digit, so its first character is the whole
    // type.
    if (!srec::WriteFile(out, header, typeText[0], blocks, record)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
