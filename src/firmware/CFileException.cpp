#include "firmware/CFileException.h"

#include "firmware/StandardInputFile.h"

#include <cerrno>
#include <cstring>

namespace {
std::string Message(CFileException::Cause cause, int nOsError, const std::string& name)
{
    switch (cause) {
    case CFileException::fileNotFound: return name + " was not found.";
    case CFileException::accessDenied: return "Access to " + name + " was denied.";
    case CFileException::badPath: return name + " contains an invalid path.";
    case CFileException::endOfFile: return "An attempt was made to access " + name + " past its end.";
    case CFileException::hardIO: return "A hardware I/O error was reported while accessing " + name + ".";
    case CFileException::notAFile: return name + " is not a file.";
    // Leaves the switch for the general sentence below.
    case CFileException::generic: break;
    }
    std::string text = "An unexpected error occurred while accessing " + name + ".";
    if (nOsError != 0)
        text += std::string(" (") + std::strerror(nOsError) + ")";
    return text;
}
}

CFileException::CFileException(Cause cause, int nOsError, const std::string& fileName)
    : std::runtime_error(Message(cause, nOsError, ShownFirmwarePath(fileName))), m_cause(cause), m_lOsError(nOsError),
      m_strFileName(fileName)
{
}

CFileException CFileException::FromErrno(int nOsError, const std::string& fileName)
{
    Cause cause = generic;
    switch (nOsError) {
    case ENOENT: cause = fileNotFound; break;
    case EACCES:
    case EPERM: cause = accessDenied; break;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: cause = badPath; break;
    case EIO: cause = hardIO; break;
    // Codes without a sentence of their own, such as EMFILE, become generic, the one named cause
    // whose message adds the strerror text.
    default: cause = generic; break;
    }
    return CFileException(cause, nOsError, fileName);
}
