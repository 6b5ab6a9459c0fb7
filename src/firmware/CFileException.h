#pragma once
// A file that cannot be opened or read: the cause, the system's error code and the
// file's name, with the message the user is shown.

#include <stdexcept>
#include <string>

class CFileException : public std::runtime_error
{
public:
    enum Cause { generic, fileNotFound, accessDenied, badPath, endOfFile, hardIO, notAFile };

    CFileException(Cause cause, int nOsError, const std::string& fileName);

    // Built from errno after a failed open or read.
    static CFileException FromErrno(int nOsError, const std::string& fileName);

    Cause m_cause;
    int m_lOsError;
    std::string m_strFileName;
};
