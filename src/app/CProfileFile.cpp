#include "app/CProfileFile.h"

#include "app/ProfileFileIo.h"
#include "platform/ProgramFolders.h"
#include "platform/ShownPath.h"
#include "platform/Text.h"

#include <map>
#include <mutex>

namespace {
constexpr const char* kBlanks = " \t";

std::string Trim(const std::string& s)
{
    const std::size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// Blanks around the bracket and the name are dropped and text after the closing bracket is
// ignored: " [ Port ] x" names "Port".
bool SectionName(const std::string& text, std::string& name)
{
    const std::size_t open = text.find_first_not_of(kBlanks);
    if (open == std::string::npos || text[open] != '[')
        return false;
    const std::size_t close = text.find(']', open);
    if (close == std::string::npos)
        return false;
    name = Trim(text.substr(open + 1, close - open - 1));
    return true;
}

// A "key=value" line: its key, and where its value starts.
bool KeyOf(const std::string& text, std::string& key, std::size_t& valueStart)
{
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(text.substr(0, eq));
    valueStart = text.find_first_not_of(kBlanks, eq + 1);
    if (valueStart == std::string::npos)
        valueStart = text.size();
    return true;
}

bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(kBlanks) == std::string::npos;
}
}

void CProfileFile::Parse(const std::string& text)
{
    // LF, CR LF and a CR of its own each end a line, so no value read can hold one.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t stop = text.find_first_of("\r\n", start);
        Line line;
        line.text = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        if (stop == std::string::npos) {
            start = text.size();
        } else {
            // CR LF counts as one end: "a", CR, LF, "b" gives "a" with a two-character end and "b"
            // with none. Taking it as two ends would add an empty line between them.
            const std::size_t length = text.compare(stop, 2, "\r\n") == 0 ? 2 : 1;
            line.end = text.substr(stop, length);
            start = stop + length;
        }
        m_lines.push_back(std::move(line));
    }
}

// Returns the first matching key in any section of that name, so repeated sections are searched as
// one. sectionEnd comes from the first such section alone, one past its last non-blank line, and
// is npos when there is none. In "[A]", "x=1", "", "[B]" it is 2 for A, so a new key goes above
// the blank line.
std::size_t CProfileFile::Find(const std::string& section, const std::string& key, std::size_t* sectionEnd) const
{
    std::size_t end = std::string::npos;
    bool inSection = false, inFirst = false;
    std::size_t found = std::string::npos;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::string& text = m_lines[i].text;
        std::string name;
        if (SectionName(text, name)) {
            inSection = EqualNoCase(name, section);
            inFirst = inSection && end == std::string::npos;
            if (inFirst)
                end = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        if (inFirst && !IsBlank(text))
            end = i + 1;
        std::size_t valueStart = 0;
        if (found == std::string::npos && KeyOf(text, name, valueStart) && EqualNoCase(name, key))
            found = i;
    }
    if (sectionEnd)
        *sectionEnd = end;
    return found;
}

std::optional<std::string> CProfileFile::GetValue(const std::string& section, const std::string& key) const
{
    const std::size_t i = Find(section, key, nullptr);
    if (i == std::string::npos)
        return std::nullopt;
    std::string name;
    std::size_t valueStart = 0;
    // Find matched this line, so KeyOf succeeds. A key with nothing after "=" gives an empty
    // string, not nullopt.
    KeyOf(m_lines[i].text, name, valueStart);
    return Trim(m_lines[i].text.substr(valueStart));
}

std::string CProfileFile::LineEnd() const
{
    for (const Line& line : m_lines)
        if (!line.end.empty())
            return line.end;
    return "\n";
}

CProfileFile::Put CProfileFile::PutValue(const std::string& section, const std::string& key, const std::string& value)
{
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return Put::Refused;
    std::size_t sectionEnd = std::string::npos;
    const std::size_t i = Find(section, key, &sectionEnd);
    if (i != std::string::npos) {
        std::string name;
        std::size_t valueStart = 0;
        KeyOf(m_lines[i].text, name, valueStart);
        std::string text = m_lines[i].text.substr(0, valueStart) + value;
        if (text == m_lines[i].text)
            return Put::Unchanged;
        m_lines[i].text = std::move(text);
        return Put::Changed;
    }
    const std::string end = LineEnd();
    if (sectionEnd != std::string::npos) {
        // The line before may be the file's last, without a line end of its own.
        if (m_lines[sectionEnd - 1].end.empty())
            m_lines[sectionEnd - 1].end = end;
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), Line{key + "=" + value, end});
        return Put::Changed;
    }
    if (!m_lines.empty()) {
        if (m_lines.back().end.empty())
            m_lines.back().end = end;
        if (!IsBlank(m_lines.back().text))
            m_lines.push_back(Line{"", end});
    }
    m_lines.push_back(Line{"[" + section + "]", end});
    m_lines.push_back(Line{key + "=" + value, end});
    return Put::Changed;
}

bool CProfileFile::SetValue(const std::string& section, const std::string& key, const std::string& value)
{
    const Put put = PutValue(section, key, value);
    if (put == Put::Refused)
        return false;
    // A line left as it was: another writer's value stands; a key gone comes back.
    m_edits.push_back({put == Put::Changed ? Edit::Kind::Set : Edit::Kind::SetIfMissing, section, key, value});
    return true;
}

bool CProfileFile::SetValueIfMissing(const std::string& section, const std::string& key, const std::string& value)
{
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return false;
    if (Find(section, key, nullptr) != std::string::npos)
        return true;
    PutValue(section, key, value);
    m_edits.push_back({Edit::Kind::SetIfMissing, section, key, value});
    return true;
}

bool CProfileFile::RemoveValue(const std::string& section, const std::string& key)
{
    if (!RemoveLines(section, key))
        return false;
    m_edits.push_back({Edit::Kind::Remove, section, key, {}});
    return true;
}

bool CProfileFile::RemoveLines(const std::string& section, const std::string& key)
{
    bool removed = false;
    for (std::size_t i = Find(section, key, nullptr); i != std::string::npos; i = Find(section, key, nullptr)) {
        // The last line of a file without a line end leaves the line before it as the last.
        if (m_lines[i].end.empty() && i > 0)
            m_lines[i - 1].end.clear();
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
    }
    return removed;
}

void CProfileFile::Apply(const Edit& edit)
{
    switch (edit.kind) {
    case Edit::Kind::Set:
        PutValue(edit.section, edit.key, edit.value);
        break;
    case Edit::Kind::SetIfMissing:
        if (Find(edit.section, edit.key, nullptr) == std::string::npos)
            PutValue(edit.section, edit.key, edit.value);
        break;
    case Edit::Kind::Remove:
        RemoveLines(edit.section, edit.key);
        break;
    }
}

std::string CProfileFile::GetText() const
{
    std::string text;
    for (const Line& line : m_lines)
        text += line.text + line.end;
    return text;
}

CProfileFile::State CProfileFile::Load(const std::string& path)
{
    m_strPath = path;
    m_lines.clear();
    m_edits.clear();
    m_strProblem.clear();
    m_state = State::Unusable;
    auto unusable = [&](const std::string& why) {
        m_strProblem = "The profile " + ShownPath(path) + " " + why + ": the default settings are used, and it is left as it is.";
        return m_state;
    };
    std::string text, why;
    switch (profileio::ReadProfile(path, kSizeLimit + 1, text, why)) {
    case profileio::ReadOutcome::Missing:
        m_state = State::Missing;
        return m_state;
    case profileio::ReadOutcome::Unusable:
        return unusable(why);
    case profileio::ReadOutcome::Read:
        break;
    }
    if (text.size() > kSizeLimit)
        return unusable("is larger than 1 MiB");
    if (text.find('\0') != std::string::npos)
        return unusable("holds a NUL byte");
    Parse(text);
    m_state = State::Loaded;
    return m_state;
}

bool CProfileFile::Save()
{
    if (m_state == State::Unusable || m_strPath.empty())
        return false;
    if (m_edits.empty())
        return true;
    const CProfileLock lock(m_strPath);
    if (!lock.IsHeld())
        return false;
    // What another writer changed since this object's load stays; a file that can no
    // longer be read whole is not replaced by a part of it.
    CProfileFile now;
    if (now.Load(m_strPath) == State::Unusable)
        return false;
    for (const Edit& edit : m_edits)
        now.Apply(edit);
    // What the next start would refuse to read is not written.
    const std::string text = now.GetText();
    if (text.size() > kSizeLimit || !profileio::WriteProfile(m_strPath, text))
        return false;
    m_lines = std::move(now.m_lines);
    m_state = State::Loaded;
    m_edits.clear();
    return true;
}

namespace {
// A write waits this long for another writer, which holds the lock for one read and
// one write of a small file.
constexpr unsigned kLockWaitMs = 10000;

struct HeldLock
{
    profileio::LockHandle handle;
    bool bHeld = false;
    int nDepth = 0;
};

// Held from a CProfileLock's start to its end: one thread of the process at a time
// holds the profiles' locks, as the system gives a second open of a lock file none.
std::recursive_mutex& HeldLocksMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::map<std::string, HeldLock>& HeldLocks()
{
    static std::map<std::string, HeldLock> locks;
    return locks;
}
}

CProfileLock::CProfileLock(const std::string& path) : m_strPath(path)
{
    HeldLocksMutex().lock();
    HeldLock& held = HeldLocks()[path];
    if (!held.bHeld) {
        // The lock file lies beside the profile, so the first writer makes their
        // folder: writers that all start before it exists must still take turns.
        if (const std::size_t slash = path.find_last_of("/\\"); slash != std::string::npos && slash > 0)
            CreateFolders(path.substr(0, slash));
        held.bHeld = profileio::LockProfile(path, kLockWaitMs, held.handle);
    }
    ++held.nDepth;
    m_bHeld = held.bHeld;
}

CProfileLock::~CProfileLock()
{
    const auto it = HeldLocks().find(m_strPath);
    if (--it->second.nDepth == 0) {
        if (it->second.bHeld)
            profileio::UnlockProfile(it->second.handle);
        HeldLocks().erase(it);
    }
    HeldLocksMutex().unlock();
}
