// The reservation bound of the record list under an address-space limit (Linux:
// setrlimit in a child process).

#include "FirmwareFiles.h"
#include "firmware/CSRecordList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/resource.h>

namespace {
// A few real lines behind a stream that says it is almost 3 GB long.
class CLongClaimBuf : public std::streambuf
{
public:
    explicit CLongClaimBuf(std::string text) : m_text(std::move(text))
    {
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        if (dir == std::ios_base::end)
            m_bAtEnd = true;
        if (m_bAtEnd)
            return pos_type(kClaimed + (dir == std::ios_base::beg ? 0 : off));
        return pos_type(gptr() - eback() + (dir == std::ios_base::cur ? off : 0));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        m_bAtEnd = false;
        setg(eback(), eback() + std::min<off_type>(pos, static_cast<off_type>(m_text.size())), egptr());
        return pos;
    }

private:
    static constexpr off_type kClaimed = 2'900'000'000;
    std::string m_text;
    bool m_bAtEnd = false;
};

// In a child: 0 when the short stream loads with the address space capped at
// 1 GiB above what the process holds now.
int LoadUnderOneGibibyteMore()
{
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (rlim_t{1} << 30);
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_AS, &rl);
    CLongClaimBuf buf(MakeRecord('1', 0, {1, 2}) + "\n");
    std::istream in(&buf);
    CSRecordList list;
    return list.Load(in) == kRecordEndOfFile && list.GetSize() == 1 ? 0 : 1;
}

bool UnderSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}
}

TEST(SRecordList, AStreamsLengthReservesNoMoreEntriesThanTheListMayHold)
{
    // The sanitizers reserve terabytes of address space: no limit can be set there.
    if (UnderSanitizer())
        GTEST_SKIP() << "address space limits do not work under a sanitizer";
    EXPECT_EXIT(std::exit(LoadUnderOneGibibyteMore()), ::testing::ExitedWithCode(0), "");
}
