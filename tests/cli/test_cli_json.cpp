// brisel-cli --json as a script reads it: one JSON object on stdout, read back with
// python3's json module, whatever bytes the texts in it carry.

#include "common/CliProcessTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
using clitest::Result;
using clitest::Slurp;

// Both parts are string literals that the compiler joins, so BRISEL_SOURCE_DIR must be defined by
// the build as a quoted path.
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

class CliJsonTest : public clitest::CCliProcessTest
{
protected:
    // The values at the paths (Python subscripts such as ["ports"][0]["status"]) of
    // the JSON text, as python3 reads it: a string as its UTF-8 text, anything else
    // in JSON form. One line only on stdout is JSON; anything else fails here.
    std::vector<std::string> Values(const std::string& json, const std::vector<std::string>& paths)
    {
        // Checks that the answer ends in a single line. A line break inside a value does not
        // count, since JSON writes it as an escape.
        EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << "one line: " << json;
        const std::string in = m_root + "/answer.json", out = m_root + "/values.txt";
        std::ofstream(in, std::ios::binary) << json;
        // A path starting with "[" is applied to the parsed object d; anything else, such as
        // len(d['ports']), is evaluated as a whole expression. Each value ends in a NUL byte
        // because the values themselves may hold line breaks.
        const std::string script =
            "import json,sys\n"
            "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "for path in sys.argv[2:]:\n"
            "    v = eval('d' + path if path.startswith('[') else path)\n"
            "    sys.stdout.buffer.write((v if isinstance(v, str) else json.dumps(v)).encode('utf-8') + b'\\0')\n";
        // With -c, sys.argv[0] is "-c" itself, so the JSON file is argv[1] and the paths start at
        // argv[2].
        std::vector<std::string> args = {"/usr/bin/python3", "-c", script, in};
        args.insert(args.end(), paths.begin(), paths.end());
        // Waiting for the exit comes before reading the output, which is complete only then. A
        // path missing from the JSON raises in Python and shows up here as a nonzero status, with
        // the traceback in the message.
        EXPECT_EQ(clitest::WaitExit(clitest::Spawn(args, {.out = out, .err = m_root + "/python.err"})), 0)
            << Slurp(m_root + "/python.err") << json;
        std::vector<std::string> values;
        const std::string text = Slurp(out);
        // Splits after each NUL; text without a closing NUL is not taken as a value.
        for (std::size_t at = 0, nul; (nul = text.find('\0', at)) != std::string::npos; at = nul + 1)
            values.push_back(text.substr(at, nul - at));
        // Pads with empty strings when Python stopped early, so callers can index one result per
        // path and fail on a comparison instead of reading past the end.
        values.resize(paths.size());
        return values;
    }

    // The sample under a name a JSON string must escape.
    std::string OddlyNamedSample()
    {
        // The quotes, the line break and the backslash all need escaping in JSON, while the name
        // still ends in .mot.
        const std::string path = m_root + "/a \"quoted\"\nname\\.mot";
        std::filesystem::copy_file(kSample, path);
        return path;
    }
};

TEST_F(CliJsonTest, ModelsAndOpenAnswerWithOneObject)
{
    Result r = Run({"models", "--json"});
    EXPECT_EQ(r.status, 0);
    // Numbers and null come back in JSON form, so they are compared as the strings "10", "0" and
    // "null".
    EXPECT_EQ(Values(r.out, {"['command']", "['models'][2]['name']", "['models'][2]['kind']", "['models'][10]['row']",
                             "['status']", "['exit_status']"}),
              (std::vector<std::string>{"models", "DLE07", "binary", "10", "null", "0"}));

    const std::string odd = OddlyNamedSample();
    // The model is given in lower case here, yet the answer must carry it as "RVK40".
    r = Run({"open", "--model", "rvk40", "--json", "--image", m_root + "/image.bin", odd});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Values(r.out, {"['file']", "['model']", "['status']", "['exit_status']", "['image_size']",
                             "['firmware_name']", "['package_files']"}),
              (std::vector<std::string>{odd, "RVK40", "Ready to download!", "0", "6144", "RVK40", "[]"}));
    EXPECT_NE(r.err.find("Firmware loaded to"), std::string::npos) << "boxes and progress stay on stderr";

    // A file that is not there: the status is its box text, path and all.
    r = Run({"open", "--model", "RVK40", "--json", odd + "x"});
    EXPECT_EQ(r.status, 1);
    // A failed open still answers with a full object on stdout, so a script can read the reason
    // there and need not rely on the exit status alone.
    const std::vector<std::string> failed = Values(r.out, {"['status']", "['exit_status']", "['loaded']"});
    EXPECT_NE(failed[0].find(odd + "x"), std::string::npos) << failed[0];
    EXPECT_EQ(failed[1], "1");
    EXPECT_EQ(failed[2], "false");
}

TEST_F(CliJsonTest, IdentifyAndProbeCarryWhatTheDriveSaid)
{
    // A quote, a line break and a byte that is no UTF-8 (the drive's own bytes).
    const std::string id = "RVK40 \"Q\"\n\xFC";
    const std::string device = StartDrive("a", {"--model", "RVK40", "--id", id, "--revision", "3"});
    // Fatal, since the commands below need a device to talk to.
    ASSERT_FALSE(device.empty());
    Result r = Run({"identify", "--json", "--port", device});
    EXPECT_EQ(r.status, 0) << r.err;
    // The lone byte FC comes back as C3 BC, the UTF-8 form of U+00FC: the drive's bytes are read
    // as Latin-1, which keeps the JSON valid. The "3" is the revision given to the simulator.
    EXPECT_EQ(Values(r.out, {"['command']", "['device']", "['answers'][0]['name']", "['answers'][0]['value']",
                             "['answers'][2]['number']", "['answers'][4]['name']", "['answers'][4]['number']",
                             "['status']", "['exit_status']"}),
              (std::vector<std::string>{"identify", device, "object 1", "RVK40 \"Q\"\n\xC3\xBC", "3", "register 24",
                                        "210", "Drive answered on COM1 (" + device + ")", "0"}));

    r = Run({"probe", "--json", "--port", device});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Values(r.out, {"['command']", "['device']", "['usable']", "['diagnosis']", "['status']", "['exit_status']"}),
              (std::vector<std::string>{"probe", device, "true", "null", "Serial port ok", "0"}));
    EXPECT_EQ(r.err.find("{"), std::string::npos) << "no JSON on stderr";
}

TEST_F(CliJsonTest, DownloadHasAnEntryPerPort)
{
    const std::string odd = OddlyNamedSample();
    const std::string good = StartDrive("a", {"--model", "RVK40", "--pace", "115200"});
    // This drive is of another model than the firmware, so the second download below has one port
    // that fits and one that must be refused.
    const std::string other = StartDrive("b", {"--model", "PGN300", "--pace", "115200"});
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(other.empty());

    // --no answers the drive operation question in advance; the question and its answer still
    // appear on stderr, as checked below.
    Result r = Run({"download", "--model", "RVK40", "--port", good, "--no", "--json", odd});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Values(r.out, {"['file']", "['status']", "['exit_status']", "['open_status']", "['ports'][0]['port']",
                             "['ports'][0]['drive']['object1']", "['ports'][0]['success']", "len(d['ports'])"}),
              (std::vector<std::string>{odd, "Success on download!", "0", "Ready to download!", good, "RVK40", "true",
                                        "1"}));
    EXPECT_NE(r.err.find("Start Drive Operation? No"), std::string::npos);

    // The first drive is still running and takes a second download. One refused port makes the
    // exit status 1 and gives the whole run its status text, while the other port keeps its own
    // success.
    r = Run({"download", "--model", "RVK40", "--port", good, "--port", other, "--yes", "--json", odd});
    EXPECT_EQ(r.status, 1) << r.err;
    // The last path becomes d['ports'][1]['seconds'] >= 0, which Python answers with true. That
    // checks that the time is there and not negative without fixing its value.
    const std::vector<std::string> v =
        Values(r.out, {"['status']", "['exit_status']", "len(d['ports'])", "['ports'][0]['status']",
                       "['ports'][0]['outcome']", "['ports'][1]['port']", "['ports'][1]['drive']['object1']",
                       "['ports'][1]['status']", "['ports'][1]['outcome']", "['ports'][1]['seconds'] >= 0"});
    EXPECT_EQ(v, (std::vector<std::string>{"Invalid firmware", "1", "2", "Success on download!", "success", other,
                                           "PGN300", "Invalid firmware", "refused", "true"}));
}
}  // namespace
