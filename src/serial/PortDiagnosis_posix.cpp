/*
 * Turns the errno of a failed open into a sentence or a short line for the user. Network names are
 * handed on before errno is looked at. For a refused permission, the user's groups and the
 * device's owner, group and mode are gathered first; one decision on these facts then feeds both
 * the long and the short wording. For a busy device, the long text also looks up who holds it.
 */
#include "serial/PortDiagnosis.h"

#include "serial/NetworkAddress.h"
#include "serial/NetworkProbe.h"
#include "serial/PortLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Collects two views of the user's groups: processGroups is what this process runs with, while
// name and primaryGroup come from the account database and lead to what a new login would get.
SerialUser GetCurrentSerialUser()
{
    SerialUser user;
    // Stands when the user id has no passwd entry; name then stays empty and
    // GetSerialPermissionFacts skips the account's group list.
    user.primaryGroup = ::getgid();
    if (const struct passwd* pw = ::getpwuid(::geteuid())) {
        user.name = pw->pw_name;
        user.primaryGroup = pw->pw_gid;
    }
    // A size of 0 only asks for the count; if the second call fails, its -1 becomes an empty list.
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
        user.processGroups.resize(static_cast<std::size_t>(n));
        user.processGroups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(n, user.processGroups.data()))));
    }
    // getgroups need not include the effective group; a duplicate does no harm, as the list is
    // only searched.
    user.processGroups.push_back(::getegid());
    return user;
}

SerialPermissionFacts GetSerialPermissionFacts(const std::string& device, const SerialUser& user)
{
    SerialPermissionFacts facts;
    struct stat st{};
    if (::stat(device.c_str(), &st) != 0)
        return facts;
    facts.bKnown = true;
    facts.owner = st.st_uid;
    facts.group = st.st_gid;
    facts.mode = st.st_mode & 07777;
    const struct passwd* pw = ::getpwuid(st.st_uid);
    facts.ownerName = pw ? pw->pw_name : std::to_string(st.st_uid);
    const struct group* gr = ::getgrgid(st.st_gid);
    facts.groupName = gr ? gr->gr_name : std::to_string(st.st_gid);

    // The groups of the account as the next login will have them.
    if (!user.name.empty()) {
        std::vector<gid_t> groups(32);
        int count = static_cast<int>(groups.size());
        // Returns -1 when the array is too small and puts the needed number in count: with 40
        // groups the array grows from 32 to 40 and the second call succeeds. If that fails too,
        // only the process's groups decide.
        if (::getgrouplist(user.name.c_str(), user.primaryGroup, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            if (::getgrouplist(user.name.c_str(), user.primaryGroup, groups.data(), &count) < 0)
                count = 0;
        }
        groups.resize(static_cast<std::size_t>(count));
        facts.bMember = std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    }
    facts.bInProcess =
        std::find(user.processGroups.begin(), user.processGroups.end(), st.st_gid) != user.processGroups.end();
    // A group the process already has counts as membership even if the account list lacks it, so
    // joining it is never advised.
    facts.bMember = facts.bMember || facts.bInProcess;
    return facts;
}

SerialPermissionAdvice AdviseSerialPermission(const SerialPermissionFacts& facts)
{
    // A group is worth joining only when it may read and write the device; root's
    // group never is (joining it hands out far more than a serial port).
    constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
    // Both bits must be set, as the port is opened for reading and writing: 0640 keeps only 0040
    // of 0060 and fails.
    if (!facts.bKnown || facts.group == 0 || (facts.mode & kGroupReadWrite) != kGroupReadWrite)
        return SerialPermissionAdvice::CheckMode;
    if (!facts.bMember)
        return SerialPermissionAdvice::JoinGroup;
    if (!facts.bInProcess)
        return SerialPermissionAdvice::LogInAgain;
    // The process already has a group with read and write access, so neither joining nor a new
    // login would change anything.
    return SerialPermissionAdvice::CheckMode;
}

namespace {
std::string ModeText(const SerialPermissionFacts& facts)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.mode));
    return facts.ownerName + ":" + facts.groupName + " " + mode;
}
}

std::string DescribeSerialPermission(const SerialPermissionFacts& facts)
{
    const std::string& group = facts.groupName;
    switch (AdviseSerialPermission(facts)) {
    case SerialPermissionAdvice::JoinGroup:
        // Without -a, usermod -G would replace the user's other supplementary groups.
        return "add your user to the group \"" + group + "\" (sudo usermod -aG " + group + " $USER) and log in again";
    case SerialPermissionAdvice::LogInAgain:
        return "your user is in the group \"" + group + "\", but this login began before it joined: log out and in again";
    case SerialPermissionAdvice::CheckMode:
        break;
    }
    const std::string rule = "a udev rule in /etc/udev/rules.d/ can give the device a group that may read and write "
                             "it (GROUP=\"dialout\", MODE=\"0660\")";
    if (!facts.bKnown)
        return "the device's owner and mode cannot be looked at; " + rule;
    return "the device is " + ModeText(facts) + ", which lets none of your groups read and write it; " + rule;
}

std::string DescribeSerialPermissionShort(const SerialPermissionFacts& facts)
{
    switch (AdviseSerialPermission(facts)) {
    case SerialPermissionAdvice::JoinGroup:
        return "No permission: join group \"" + facts.groupName + "\"";
    case SerialPermissionAdvice::LogInAgain:
        return "No permission: log in again for group \"" + facts.groupName + "\"";
    case SerialPermissionAdvice::CheckMode:
        break;
    }
    if (!facts.bKnown)
        return "No permission: see the device's udev rule";
    return "No permission: device " + ModeText(facts) + ", see its udev rule";
}

std::string DescribeSerialOpenFailure(const std::string& device, int error)
{
    if (IsNetworkPortName(device))
        return DescribeNetworkOpenFailure(device, error);
    // OpenSerialDevice sets ENOTTY itself for whatever is no terminal; the system's words would
    // speak of an ioctl.
    if (error == ENOTTY)
        return "not a serial device";
    std::string text = std::strerror(error);
    if (error == EACCES || error == EPERM)
        text += "; " + DescribeSerialPermission(GetSerialPermissionFacts(device, GetCurrentSerialUser()));
    else if (error == EBUSY) {
        // Looked up after the open has failed, so the holder may be gone by now; hence the general
        // words.
        const std::string holder = DescribePortHolder(FindPortHolder(device));
        text += "; " + (holder.empty() ? std::string("another program holds the port") : holder);
    }
    return text;
}

std::string DescribeSerialOpenFailureShort(const std::string& device, int error)
{
    if (IsNetworkPortName(device))
        return DescribeNetworkOpenFailureShort(error);
    switch (error) {
    case 0:
        return {};
    case EACCES:
    case EPERM:
        return DescribeSerialPermissionShort(GetSerialPermissionFacts(device, GetCurrentSerialUser()));
    case EBUSY:
        return "Busy: another program holds the port";
    case ENOTTY:
        return "Not a serial device";
    default:
        break;
    }
    // The system's own words ("No such file or directory"), as a line of its own.
    std::string text = std::strerror(error);
    // Raises only ASCII a to z; any other first character stays as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

