/*
 * Plays a drive that is being given new firmware, as a state machine driven by request PDUs. The
 * public handlers take the lock and pass the request to Serve, which traces it, completes a
 * restart that is due, stays mute while new firmware starts, applies an injected fault and then
 * dispatches on the function code. A transfer runs as page prepare, data blocks, then run mode or
 * a closing prepare; the prepare sets the target and address that the blocks then advance. No
 * timer runs: delays are deadlines compared with the clock when a request arrives.
 */
#include "sim/CDriveModel.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;
constexpr std::uint8_t kDeviceFailure = 4;
constexpr std::uint8_t kStatusRefused = 1;
constexpr std::uint8_t kStatusReattach = 32;
constexpr int kPackageTarget = 11;
constexpr std::size_t kTraceLimit = 100000;

// Sets the top bit of the function code, so a refused 0x03 with code 2 becomes 83 02.
std::vector<std::uint8_t> Exception(std::uint8_t function, std::uint8_t code)
{
    // The drives answer a failed identification request with two bytes after 0xAB.
    if (function == 0x2B)
        return {0xAB, code, 0x00};
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

// The caller must have checked that four bytes are there. Widening each byte before the shift
// keeps the top one out of the sign bit of an int.
std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
}

// The mode is read from m_options because the parameter has been moved from by then; this relies
// on m_options being declared before m_mode.
CDriveModel::CDriveModel(DriveOptions options) : m_options(std::move(options)), m_mode(m_options.mode) {}

std::vector<std::uint8_t> CDriveModel::HandlePdu(const std::uint8_t* pdu, std::size_t length)
{
    DriveReply reply = HandleRequest(pdu, length);
    // Without a CRC to spoil, a broken reply is one that stops short.
    if (reply.partial)
        reply.pdu.resize(reply.pdu.size() / 2);
    return reply.pdu;
}

DriveReply CDriveModel::HandleRequest(const std::uint8_t* pdu, std::size_t length)
{
    std::lock_guard lock(m_lock);
    // Serve and the private methods below it take no lock themselves and rely on the caller
    // holding m_lock, which is not recursive.
    return Serve(pdu, length, false);
}

bool CDriveModel::HandleBroadcast(const std::uint8_t* pdu, std::size_t length)
{
    std::lock_guard lock(m_lock);
    return Serve(pdu, length, true).firmwareStarted;
}

// Counts the request, then returns the first rule that matches, so the order of the rules decides.
// Indexes start at 1 and run over one function code or over all requests, depending on the rule.
std::optional<DriveFault> CDriveModel::TakeFault(std::uint8_t function)
{
    ++m_nRequests;
    const unsigned ofFunction = ++m_perFunction[function];
    for (const DriveFaultRule& rule : m_options.faults) {
        unsigned index;
        if (rule.kind == DriveFault::RefuseBlock) {
            if (function != 0x42)
                continue;
            index = ofFunction;
        } else if (rule.kind == DriveFault::RefusePage) {
            if (function != 0x47)
                continue;
            index = ofFunction;
        } else if (rule.function >= 0) {
            if (function != rule.function)
                continue;
            index = ofFunction;
        } else {
            index = m_nRequests;
        }
        // A count of 0 means from first onwards without end. With first 2 and count 3, requests 2,
        // 3 and 4 match. Testing index >= first beforehand keeps the unsigned subtraction from
        // wrapping.
        if (index >= rule.first && (rule.count == 0 || index - rule.first < rule.count))
            return rule.kind;
    }
    return std::nullopt;
}

DriveReply CDriveModel::Serve(const std::uint8_t* pdu, std::size_t length, bool broadcast)
{
    DriveReply reply;
    if (length == 0)
        return reply;
    const std::uint8_t function = pdu[0];
    // Once the limit is reached the oldest lines are kept and new ones dropped. Requests that get
    // no answer are traced too, since this comes before the silence and fault checks.
    if (m_trace.size() < kTraceLimit) {
        std::string line;
        char hex[4];
        for (std::size_t i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", pdu[i]);
            line += hex;
        }
        m_trace.push_back(std::move(line));
    }
    // Must come before the dispatch, so that the first request after the delay already meets the
    // bootloader.
    FinishRestart();
    // Returns ahead of TakeFault, so requests sent during the silence advance neither the request
    // counts nor the fault rules.
    if (std::chrono::steady_clock::now() < m_silentUntil)
        return reply;  // starting its new firmware
    // NoAnswer, Exception and the two refusals return before the dispatch, so the request has no
    // effect on the transfer. Partial and BadCrc let it be carried out and spoil just the reply,
    // so a repeated block lands a second time, further on.
    const std::optional<DriveFault> fault = TakeFault(function);
    if (fault == DriveFault::NoAnswer)
        return reply;
    if (fault == DriveFault::Exception) {
        reply.pdu = Exception(function, kDeviceFailure);
        return broadcast ? DriveReply{} : reply;
    }
    if (fault == DriveFault::RefuseBlock || fault == DriveFault::RefusePage) {
        reply.pdu = {function, kStatusRefused};
        return broadcast ? DriveReply{} : reply;
    }

    // Cleared for this request; StartFirmware sets it again when reached through RunMode or
    // PreparePage.
    m_bStartedNow = false;
    switch (function) {
    case 0x03:
        reply.pdu = ReadRegisters(pdu, length);
        break;
    case 0x2B:
        reply.pdu = ReadDeviceId(pdu, length);
        break;
    case 0x42:
        reply.pdu = WriteBlock(pdu, length);
        break;
    case 0x43:
        reply.pdu = RunMode();
        break;
    case 0x47:
        reply.pdu = PreparePage(pdu, length);
        break;
    default:
        reply.pdu = Exception(function, kIllegalFunction);
        break;
    }
    reply.firmwareStarted = m_bStartedNow;
    if (broadcast) {
        DriveReply none;
        none.firmwareStarted = reply.firmwareStarted;
        return none;
    }
    reply.partial = fault == DriveFault::Partial;
    reply.badCrc = fault == DriveFault::BadCrc;
    return reply;
}

// Returns a pointer into m_options, good only while the lock is held. Null means an unknown id, an
// empty optional a known object without a value; ReadDeviceId answers both with the same
// exception.
const std::optional<std::string>* CDriveModel::Object(int id) const
{
    switch (id) {
    case 1: return &m_options.object1;
    case 2: return m_bRan && m_options.object2AfterRun ? &m_options.object2AfterRun : &m_options.object2;
    case 160: return &m_options.object160;
    case 161: return &m_options.object161;
    default: return nullptr;
    }
}

std::vector<std::uint8_t> CDriveModel::ReadDeviceId(const std::uint8_t* pdu, std::size_t length)
{
    if (length != 4 || pdu[1] != 0x0E)
        return Exception(0x2B, kIllegalDataValue);
    const std::uint8_t readCode = pdu[2];
    const std::uint8_t objectId = pdu[3];
    if (readCode < 1 || readCode > 4)
        return Exception(0x2B, kIllegalDataValue);
    // A drive that leaves its application tells in object 161 whether its bootloader
    // runs yet, unless the object was given a fixed value.
    const std::optional<std::string> entryState =
        m_options.entry != DriveEntry::Immediate && objectId == 161 && !m_options.object161
            ? std::optional<std::string>(m_mode == DriveMode::Bootloader ? "01" : "00")
            : std::nullopt;
    // Points at the local entryState or into m_options, so entryState has to live until the text
    // has been copied.
    const std::optional<std::string>* value = entryState ? &entryState : Object(objectId);
    if (!value || !value->has_value())
        return Exception(0x2B, kIllegalDataAddress);
    // One object per answer, whatever the read code: the one asked for.
    const std::string& text = **value;
    // Nine header bytes plus 240 make 249, within the 253 bytes a Modbus PDU may have, and the
    // length still fits its single byte.
    const std::size_t m = std::min<std::size_t>(text.size(), 240);
    std::vector<std::uint8_t> reply = {0x2B, 0x0E, readCode, 0x81, 0x00, 0x00, 0x01, objectId,
                                       static_cast<std::uint8_t>(m)};
    reply.insert(reply.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(m));
    return reply;
}

std::vector<std::uint8_t> CDriveModel::ReadRegisters(const std::uint8_t* pdu, std::size_t length)
{
    if (length != 5)
        return Exception(0x03, kIllegalDataValue);
    // Both numbers are high byte first: 00 18 00 01 asks for one register from 24 on.
    const unsigned start = (unsigned{pdu[1]} << 8) | pdu[2];
    const unsigned quantity = (unsigned{pdu[3]} << 8) | pdu[4];
    if (quantity == 0 || quantity > 125)
        return Exception(0x03, kIllegalDataValue);
    // Holding register 24 is the only one this drive shows.
    if (start != 24 || quantity != 1 || !m_options.register24)
        return Exception(0x03, kIllegalDataAddress);
    const std::uint16_t v = *m_options.register24;
    return {0x03, 0x02, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::vector<std::uint8_t> CDriveModel::PreparePage(const std::uint8_t* pdu, std::size_t length)
{
    if (length != 12 || pdu[1] != 0x00)
        return Exception(0x47, kIllegalDataValue);
    const bool flag = pdu[2] != 0;
    const int target = pdu[3];
    const std::uint32_t address = BigEndian32(pdu + 4);
    const std::uint32_t size = BigEndian32(pdu + 8);
    // Tested before the flag, so even a closing prepare that finds the application running goes
    // through the entry. A non-empty reply ends the request here with no page opened.
    if (m_mode == DriveMode::Application) {
        std::vector<std::uint8_t> reply = EnterBootloader();
        if (!reply.empty())
            return reply;
    }
    if (!flag) {
        m_bPageOpen = false;  // end of a transfer
        // A package ends with this prepare after its last file: its firmware starts.
        if (m_nFile >= 0)
            StartFirmware();
        return {0x47, 0x00};
    }
    if (target == kPackageTarget) {
        // The top address byte is the file number: 0x03000000 selects file 3. Clearing it lets a
        // repeated transfer replace the earlier content. The size is not checked here; WriteBlock
        // applies the memory limit block by block.
        m_nFile = static_cast<int>(address >> 24);
        m_files[m_nFile].clear();
        m_nWriteAddress = 0;
    } else {
        // Added in 64 bits, since 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 and pass the limit.
        if (std::uint64_t{address} + size > m_options.memoryLimit)
            return {0x47, kStatusRefused};
        m_nFile = -1;
        m_nWriteAddress = address;
    }
    m_bPageOpen = true;
    return {0x47, 0x00};
}

void CDriveModel::FinishRestart()
{
    if (m_bRestarting && std::chrono::steady_clock::now() >= m_restartDone) {
        m_bRestarting = false;
        m_mode = DriveMode::Bootloader;
    }
}

std::vector<std::uint8_t> CDriveModel::EnterBootloader()
{
    switch (m_options.entry) {
    case DriveEntry::Restart:
        // Further prepares during the restart are refused without moving the deadline, so a sender
        // that keeps retrying does get through once the delay is over.
        if (!m_bRestarting) {
            m_bRestarting = true;
            m_restartDone = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.restartDelayMs);
        }
        return {0x47, kStatusRefused};
    case DriveEntry::Reattach:
        m_mode = DriveMode::Bootloader;
        m_bPageOpen = false;
        // Runs with m_lock held, so the callback must not call back into this model.
        if (m_options.onReattach)
            m_options.onReattach();
        return {0x47, kStatusReattach};
    case DriveEntry::Immediate:
        break;
    }
    // The prepare that woke the bootloader is served as its first: no reply here.
    m_mode = DriveMode::Bootloader;
    return {};
}

std::vector<std::uint8_t> CDriveModel::WriteBlock(const std::uint8_t* pdu, std::size_t length)
{
    // The third byte is the data length: 42 00 02 AA BB is a valid block of five bytes. The length
    // test comes first so that a short PDU is not read past its end.
    if (length < 3 || pdu[1] != 0x00 || length != 3u + pdu[2])
        return Exception(0x42, kIllegalDataValue);
    if (m_mode != DriveMode::Bootloader)
        return Exception(0x42, kIllegalFunction);
    if (!m_bPageOpen && !m_options.blocksWithoutPage)
        return {0x42, kStatusRefused};
    const std::size_t n = pdu[2];
    const std::uint8_t* data = pdu + 3;
    // Blocks land one after the other from the announced address on, so a last page
    // sent without its own prepare follows the previous one.
    std::vector<std::uint8_t>& target = m_nFile >= 0 ? m_files[m_nFile] : m_memory;
    const std::uint64_t end = std::uint64_t{m_nWriteAddress} + n;
    if (end > m_options.memoryLimit)
        return {0x42, kStatusRefused};
    // Grows but does not shrink the target, and fills gaps with 0xFF. A first block of 16 bytes at
    // 0x100 leaves 272 bytes, the first 256 of them 0xFF.
    if (target.size() < end)
        target.resize(end, 0xFF);
    std::copy(data, data + n, target.begin() + m_nWriteAddress);
    m_nWriteAddress = static_cast<std::uint32_t>(end);
    return {0x42, 0x00};
}

std::vector<std::uint8_t> CDriveModel::RunMode()
{
    // A package file's transfer ends with run mode while its page is open; the drive
    // goes on to the next file. Any other run mode starts the new firmware.
    const bool bEndsFile = m_bPageOpen && m_nFile >= 0;
    ++m_nRunModes;
    // Also applies between package files, so the prepare for the next file passes through
    // EnterBootloader again.
    m_mode = DriveMode::Application;
    m_bPageOpen = false;
    if (!bEndsFile)
        StartFirmware();
    return {0x43, 0x00};
}

void CDriveModel::StartFirmware()
{
    m_bStartedNow = true;
    m_bRan = true;
    // The silence begins with the next request; the current one is past that check and still gets
    // its answer.
    m_silentUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.runRestartMs);
}

std::vector<std::uint8_t> CDriveModel::Memory() const
{
    // Returns a copy made under the lock, so the caller can examine it while another thread goes
    // on serving requests.
    std::lock_guard lock(m_lock);
    return m_memory;
}

std::map<int, std::vector<std::uint8_t>> CDriveModel::Files() const
{
    std::lock_guard lock(m_lock);
    return m_files;
}

// A restart whose delay has run out still shows as Application until the next request completes
// it.
DriveMode CDriveModel::Mode() const
{
    std::lock_guard lock(m_lock);
    return m_mode;
}

unsigned CDriveModel::RequestCount() const
{
    std::lock_guard lock(m_lock);
    return m_nRequests;
}

unsigned CDriveModel::RunModeCount() const
{
    std::lock_guard lock(m_lock);
    return m_nRunModes;
}

std::vector<std::string> CDriveModel::Trace() const
{
    std::lock_guard lock(m_lock);
    return m_trace;
}

// Changes the mode alone: an open page, the write address and a pending restart stay as they were.
void CDriveModel::SetMode(DriveMode mode)
{
    std::lock_guard lock(m_lock);
    m_mode = mode;
}

// The mode in the options is read by the constructor alone, so SetMode is needed to change it
// later. The request counts carry on, so new fault rules are measured from the drive's first
// request, not from this call.
void CDriveModel::SetOptions(const DriveOptions& options)
{
    std::lock_guard lock(m_lock);
    m_options = options;
}

DriveOptions CDriveModel::Options() const
{
    std::lock_guard lock(m_lock);
    return m_options;
}
