#pragma once
// Unpacking a firmware package (a ZIP archive) into a folder, with minizip.
// Whatever the archive holds, nothing is written outside the folder and the
// extraction cannot run away with the disk.

#include "platform/Win32Defs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A package larger than this, unpacked, is refused before anything is written.
constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
// A package with more members than this, or needing more files and folders in
// all, is refused before anything is written.
constexpr std::uint64_t kMaxPackageMembers = 10000;
// Nor is a member taken whose path has more steps than this, its name included.
// Real packages nest two or three folders deep, and the platform they are made
// on ends a path at 260 characters; 32 levels leave room for any layout while a
// path of thousands of levels, each a mkdir and a walk when listing and deleting,
// cannot freeze the Open command.
constexpr std::size_t kMaxMemberDepth = 32;

// Why a package was not unpacked, for a front end that says more than that it was
// not (the Open command does not: its one text stays "Fail on read firmware!").
enum class PackageRefusal
{
    None,
    NotAnArchive,      // no ZIP archive, or its central directory cannot be read
    Encrypted,         // a member needs a password
    ControlCharacter,  // a member name holds a control character
    FoldedNames,       // member names Windows takes as one, or not as written
    BadName,           // a file member's name confines to nothing, or is longer than any file system takes
    Method,            // a member is neither stored nor deflated
    TooManyMembers,    // over kMaxPackageMembers members, or files and folders in all
    TooDeep,           // a member path deeper than kMaxMemberDepth
    TooLarge,          // over kMaxPackageBytes unpacked
    Damaged,           // a member's data fails its CRC-32 or length, or cannot be inflated
    WriteFailed,       // a member could not be written into the folder
    NoWorkspace,       // no workspace could be made for it
    Stopped,           // a stop request ended the unpacking
};

// The stored name of a member as a path relative to the target folder: a drive
// prefix, leading separators, "." and ".." steps are dropped, and both '/' and
// '\' separate. The result uses '/' and may be empty (the folder itself).
std::string ConfineMemberName(std::string_view storedName);

// Extracts every member, first to last, to folder + "/" + its confined name,
// creating the sub-folders it needs. Stored and deflated members only, Zip64
// sizes included; an encrypted member, a CRC or length mismatch, a name that
// confines to nothing for a file or holds a control character, or a package over
// the bounds above fails the whole extraction.
// An archive without members gives TRUE. Never changes the current folder.
// reading, when given, learns the members and why the extraction failed.
struct PackageReading;
BOOL UnzipToFolder(const std::string& archivePath, const std::string& folder, PackageReading* reading = nullptr);

// A member as the extraction takes it: its confined name, a folder or a file, and a
// file's unpacked size.
struct PackageMember
{
    std::string name;
    bool bFolder = false;
    std::uint64_t nSize = 0;
};

// What one extraction learnt of its package: the members in archive order, once the
// central directory passed, and why it failed (None when it did not).
struct PackageReading
{
    std::vector<PackageMember> members;
    PackageRefusal refusal = PackageRefusal::None;
};

// The members in archive order, read from the central directory only. False when
// the archive cannot be read or UnzipToFolder would refuse it as a whole; why, when
// given, says which.
bool ListPackageMembers(const std::string& archivePath, std::vector<PackageMember>& members,
                        PackageRefusal* why = nullptr);
