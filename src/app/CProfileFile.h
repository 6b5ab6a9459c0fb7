#pragma once
// A profile file of sections and "key=value" lines, read and written as the
// platform's profile functions do: names compare without regard to case, and of a
// key given twice the first is the one read and the one replaced. A write changes
// only the lines of the keys it sets; every other byte (sections and keys of other
// programs, duplicates, comments, blank lines, line ends) stays as it stands.
//
// Other programs may write the same file while this one holds it: a write takes the
// profile's lock, reads the file again and makes there only the changes made here
// since the load, so a key this object did not change keeps what the file has now.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class CProfileFile
{
public:
    enum class State
    {
        Missing,   // no file: the defaults serve, and a write creates it
        Loaded,    // read whole
        Unusable,  // there, but not a profile this program may read or replace
    };

    // Larger than this, a file is not a profile of ours.
    static constexpr std::size_t kSizeLimit = 1 << 20;

    // Reads the file at path: only a regular file (or a link to one), opened so that
    // nothing else can block or be set off by the open, read only when it is within
    // kSizeLimit and holds no NUL byte.
    State Load(const std::string& path);
    State GetState() const { return m_state; }
    // Why the file is Unusable, in the user's words; empty otherwise.
    const std::string& GetProblem() const { return m_strProblem; }

    // The value of the first key of that name in a section of that name.
    std::optional<std::string> GetValue(const std::string& section, const std::string& key) const;
    // Replaces that value in place, or adds the key at the end of the section, or the
    // section at the end of the file. A value that would span lines is refused. A line
    // this leaves as it was is no change: Save keeps what the file has then, and puts
    // the value back only where the key has gone.
    bool SetValue(const std::string& section, const std::string& key, const std::string& value);
    // Sets a key the file lacks, here and at Save, where it is still lacking: a value
    // another writer gave it meanwhile stays. A key already here is left alone.
    bool SetValueIfMissing(const std::string& section, const std::string& key, const std::string& value);

    // Removes every key of that name from the sections of that name (a second one
    // would otherwise be read in its place). False when there was none.
    bool RemoveValue(const std::string& section, const std::string& key);

    std::string GetText() const;

    const std::string& GetPath() const { return m_strPath; }

    // Writes the changes back under the profile's lock: the file is read again and
    // this object's changes since its load are made to it, in their order; this
    // object then holds the text written. Atomic (a temporary file beside it, then
    // rename), to the file the path names: through a symbolic link, which stays a
    // link. Nothing is written over a file that was Unusable, is no longer a regular
    // file, or is read-only, nor a text over kSizeLimit. False when nothing was
    // written; true without a write when there was nothing to change.
    bool Save();

private:
    struct Line
    {
        std::string text;  // without its line end
        std::string end;   // "\n", "\r\n", "\r", or "" (the last line of a file without one)
    };
    void Parse(const std::string& text);
    // Index of the key's line, or npos; sectionEnd receives the line after the last
    // non-blank line of the first section of that name (npos when there is none).
    std::size_t Find(const std::string& section, const std::string& key, std::size_t* sectionEnd) const;
    std::string LineEnd() const;

    // A change as it is made again to the file read under the lock.
    struct Edit
    {
        enum class Kind
        {
            Set,
            SetIfMissing,
            Remove,
        } kind;
        std::string section, key, value;
    };
    enum class Put
    {
        Refused,
        Unchanged,
        Changed,
    };
    Put PutValue(const std::string& section, const std::string& key, const std::string& value);
    bool RemoveLines(const std::string& section, const std::string& key);
    void Apply(const Edit& edit);

    std::string m_strPath;
    State m_state = State::Missing;
    std::string m_strProblem;
    std::vector<Line> m_lines;
    std::vector<Edit> m_edits;
};

// The lock every writer of the profile at a path takes (a lock file beside it, held
// by the system for this process), so that a read, change and write of the file is
// never interleaved with another program's. Holds nest within a thread: an inner one
// shares the lock of the outer. It is ended on the thread that took it. Waits a few
// seconds at most for another writer; IsHeld says whether it got the lock.
class CProfileLock
{
public:
    explicit CProfileLock(const std::string& path);
    ~CProfileLock();
    CProfileLock(const CProfileLock&) = delete;
    CProfileLock& operator=(const CProfileLock&) = delete;
    bool IsHeld() const { return m_bHeld; }

private:
    std::string m_strPath;
    bool m_bHeld = false;
};
