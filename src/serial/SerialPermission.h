#pragma once
// Linux: whether the user may open a serial device, and what would let them.

#include <string>
#include <sys/types.h>
#include <vector>

// Who asks: the account (for its groups in the group database) and the groups the
// running process holds, which are fixed at login.
struct SerialUser
{
    std::string name;
    gid_t primaryGroup = 0;
    std::vector<gid_t> processGroups;  // effective group included
};
SerialUser GetCurrentSerialUser();

// What the permission advice is decided on.
struct SerialPermissionFacts
{
    bool bKnown = false;  // the device could be looked at
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // permission bits only
    std::string ownerName;
    std::string groupName;
    bool bMember = false;     // the account belongs to the group (group database)
    bool bInProcess = false;  // and this process holds it (not so for a login older than that)
};
SerialPermissionFacts GetSerialPermissionFacts(const std::string& device, const SerialUser& user);

enum class SerialPermissionAdvice
{
    JoinGroup,   // a group that may read and write the device, not root's, the user not in it
    LogInAgain,  // the user is in that group, but this login predates it
    CheckMode,   // no group to join helps: the device's mode and its udev rule decide
};
SerialPermissionAdvice AdviseSerialPermission(const SerialPermissionFacts& facts);

// The advice as a sentence for the command line, and as the settings dialog's
// second status line (short).
std::string DescribeSerialPermission(const SerialPermissionFacts& facts);
std::string DescribeSerialPermissionShort(const SerialPermissionFacts& facts);
