#pragma once
// The package workspace: the folder a ".fw" package is unpacked into while it is
// loaded, and the listing that becomes the transfer list.
//
// Paths use '/'. Upper-casing serves the comparisons only (".MOT", the sister
// model's name); every path that is opened keeps its real case.

#include "platform/Win32Defs.h"

#include <span>
#include <string>
#include <vector>

// Each running instance unpacks its packages into a workspace of its own,
// $XDG_CACHE_HOME/brisel/TEMP-XXXXXX (default ~/.cache/brisel/...): an installed
// program's folder is not writable, and instances downloading side by side must
// never see each other's files. The folder is made fresh for every package, with
// a unique name and mode 0700, and is locked (see firmware/WorkspaceLock.h) for as long as
// it exists, so that a workspace whose lock is free is known to be left by an
// instance that died.

// This instance's workspace, or an empty text while it has none.
std::string GetTempFolder();

// Removes this instance's workspace, creates a new one and unpacks the package
// into it. FALSE when no workspace can be made or the unpacking fails; a failed
// unpacking leaves no workspace. reading, when given, learns the members and why
// it failed (see UnzipToFolder).
struct PackageReading;
BOOL ExtractPackage(const std::string& packagePath, PackageReading* reading = nullptr);

// Deletes this instance's workspace and releases its lock, then deletes every
// workspace left by a dead instance (its lock free); those of live instances stay.
// The one clean-up of start-up, Close and program end; harmless to repeat.
void RemovePackageWorkspace();

// Deletes the folder with everything in it. A symbolic link met on the way, the
// folder itself included, is removed as a link; its target is never touched.
// Read-only folders and files are made writable first, so they go too.
// Nothing is reported; whatever still cannot be deleted stays.
void DeleteFolder(const std::string& folder);

// Appends the regular files below folder to files as full paths, sorted by
// upper-cased name with each sub-folder expanded where it sorts, so the order
// does not depend on the file system. With folders given, every folder visited
// is appended there first. Symbolic links are neither listed nor followed.
void ListFiles(const std::string& folder, std::vector<std::string>& files,
               std::vector<std::string>* folders = nullptr);

// Writes image as fileName in the folder of path (up to its last '/').
// Returns the written path, or an empty text when the image is empty, the name
// stands for anything but a regular file (a link, a device, a FIFO, a folder) or
// the file cannot be written whole; why then says why (unless nullptr). A file
// this call created is removed after a failed write; one that was there is not.
std::string WriteImageFile(std::span<const BYTE> image, const std::string& path,
                           const std::string& fileName, std::string* why = nullptr);

// The name of the image file built from a package's S-record file.
inline constexpr const char* kPackageImageName = "$FILE125.BIN";

// Rules of the transfer list. They look only at the part of an entry below the
// workspace, so the user's own folder names can never drop or count a file.

// An S-record file: ".MOT" anywhere in the entry as listed, that is with its file
// name upper-cased and its sub-folder names as they are.
bool IsPackageSRecordEntry(const std::string& entry, const std::string& workspace);
// Removes, from the last entry to the first, every entry whose upper-cased text
// contains sisterName.
void DropSisterModelFiles(std::vector<std::string>& files, const std::string& workspace,
                          const std::string& sisterName);
