#pragma once
// A profile file of sections and "key=value" lines, read and written as the
// platform's profile functions do: names compare without regard to case, and of a
// key given twice the first is the one read and the one replaced. A write changes
// only the lines of the keys it sets; every other byte (sections and keys of other
// programs, duplicates, comments, blank lines, line ends) stays as it stands.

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
    // Why the file is Unusable, in the user's words; empty otherwise.
    const std::string& GetProblem() const { return m_strProblem; }

    // The value of the first key of that name in a section of that name.
    std::optional<std::string> GetValue(const std::string& section, const std::string& key) const;
    // Replaces that value in place, or adds the key at the end of the section, or the
    // section at the end of the file. A value that would span lines is refused.
    bool SetValue(const std::string& section, const std::string& key, const std::string& value);

    // Removes every key of that name from the sections of that name (a second one
    // would otherwise be read in its place). False when there was none.
    bool RemoveValue(const std::string& section, const std::string& key);

    std::string GetText() const;

    // Writes the text back, atomically (a temporary file beside it, then rename), to
    // the file the path names: through a symbolic link, which stays a link. Nothing is
    // written over a file that was Unusable, is no longer a regular file, or is
    // read-only, nor a text over kSizeLimit. False when nothing was written.
    bool Save() const;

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

    std::string m_strPath;
    State m_state = State::Missing;
    std::string m_strProblem;
    std::vector<Line> m_lines;
};
