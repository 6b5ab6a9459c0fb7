// The Download command's outcomes and the names scripts read them by, in records
// and in brisel-cli's JSON: a name once given is never changed.
#include "app/CDownloadCommand.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(DownloadOutcome, EachOutcomeKeepsTheNameScriptsRelyOn)
{
    const struct
    {
        DownloadOutcome outcome;
        const char* name;
        bool success;
    } cases[] = {
        {DownloadOutcome::Success, "success", true},
        {DownloadOutcome::NotLoaded, "not-loaded", false},
        {DownloadOutcome::Refused, "refused", false},
        {DownloadOutcome::PortFailed, "port-failed", false},
        {DownloadOutcome::Failed, "failed", false},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(DownloadOutcomeName(c.outcome), c.name);
        DownloadResult result;
        result.outcome = c.outcome;
        EXPECT_EQ(result.IsSuccess(), c.success);
        names.insert(DownloadOutcomeName(c.outcome));
    }
    EXPECT_EQ(names.size(), std::size(cases)) << "two outcomes share a name";
    // A result nobody has filled in is not a success.
    EXPECT_STREQ(DownloadOutcomeName(DownloadResult{}.outcome), "failed");
}
