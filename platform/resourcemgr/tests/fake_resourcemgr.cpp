// A resource manager library for the tests: it keeps what it is given and answers what was set.
#include "resourcemgr/QVResourceMgr.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps the names unmangled so that dlsym finds them, and default visibility exports
// them even when the build hides symbols by default.
#define QV_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// A manager carries no data of its own: what the fake remembers is in AState and shared by all
// managers.
struct QVResourceMgr {
    int unused = 0;
};

namespace {

// Existence is kept apart from the bytes, so a packet of zero bytes can still be announced by
// Download. The result is what Packet answers after a successful copy.
struct APacket {
    bool exists = false;
    std::vector<uint8_t> bytes;
    int32_t result = 0;
};

// The lock guards the other members. The packets are indexed by kind, 0 to 2.
struct AState {
    std::mutex lock;
    APacket packets[3];
    std::vector<uint8_t> configuration;
    std::string log;
    int live = 0;
};

// Destroyed when the library is closed, so nothing of it outlives its code.
AState& State() {
    static AState state;
    return state;
}

// The caller must already hold the lock. Taking it here would deadlock, as std::mutex is not
// recursive.
void Log(const char* call) {
    AState& state = State();
    if (!state.log.empty())
        state.log += ' ';
    state.log += call;
}

// The call is logged before the answer is worked out, so a download that finds nothing still shows
// in the log.
int32_t Download(int kind, const char* call) {
    std::lock_guard<std::mutex> hold(State().lock);
    Log(call);
    return State().packets[kind].exists ? 1 : 0;
}

uint64_t Size(int kind, const char* call) {
    std::lock_guard<std::mutex> hold(State().lock);
    Log(call);
    return State().packets[kind].bytes.size();
}

// The size must match exactly: for a 3-byte packet both 2 and 4 are answered with -1. A null
// buffer is refused even when the packet is empty.
int32_t Packet(int kind, const char* call, void* buffer, uint64_t size) {
    std::lock_guard<std::mutex> hold(State().lock);
    Log(call);
    const APacket& packet = State().packets[kind];
    if (!buffer || size != packet.bytes.size())
        return -1;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size)
        std::memcpy(buffer, packet.bytes.data(), size);
    return packet.result;
}

} // namespace

QV_FAKE_EXPORT void QVFakeResourceMgrSetPacket(int kind, const void* bytes, uint64_t size,
                                               int32_t packetResult) {
    if (kind < 0 || kind > 2)
        return;
    std::lock_guard<std::mutex> hold(State().lock);
    APacket& packet = State().packets[kind];
    packet.exists = bytes != nullptr;
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    // With null bytes both ends of the range are null, so the packet becomes empty and the size
    // argument is ignored.
    packet.bytes.assign(from, bytes ? from + size : from);
    packet.result = packetResult;
}

// The live count is left alone, so managers created before a reset are still counted after it.
QV_FAKE_EXPORT void QVFakeResourceMgrReset() {
    std::lock_guard<std::mutex> hold(State().lock);
    for (APacket& packet : State().packets)
        packet = APacket();
    State().configuration.clear();
    State().log.clear();
}

// A null out just asks for the size. With a small capacity the copy is cut short but the full size
// is still answered: a capacity of 16 for a 40-byte record copies 16 and answers 40.
QV_FAKE_EXPORT uint64_t QVFakeResourceMgrGetConfiguration(uint8_t* out, uint64_t capacity) {
    std::lock_guard<std::mutex> hold(State().lock);
    const std::vector<uint8_t>& record = State().configuration;
    if (out)
        std::memcpy(out, record.data(), record.size() < capacity ? record.size() : capacity);
    return record.size();
}

// The pointer leads into the log itself, so it must be read before another logged call or a reset
// changes the string.
QV_FAKE_EXPORT const char* QVFakeResourceMgrGetCallLog() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().log.c_str();
}

QV_FAKE_EXPORT int QVFakeResourceMgrGetLiveCount() {
    std::lock_guard<std::mutex> hold(State().lock);
    return State().live;
}

QV_FAKE_EXPORT QVResourceMgrRef QVResourceMgrCreate(int32_t* status) {
    std::lock_guard<std::mutex> hold(State().lock);
    Log("Create");
    ++State().live;
    if (status)
        *status = 0;
    return new QVResourceMgr();
}

QV_FAKE_EXPORT int32_t QVResourceMgrConfigure(QVResourceMgrRef manager, const void* configuration) {
    std::lock_guard<std::mutex> hold(State().lock);
    // Logged before the arguments are checked, so a refused call appears in the log as well.
    Log("Configure");
    if (!manager || !configuration)
        return -1;
    // The record starts with its own size; anything implausible is kept as its first 8 bytes.
    uint64_t size = 0;
    // The size is read in the machine's own byte order, which agrees with the little-endian record
    // on a little-endian machine. A size of 40 keeps 40 bytes, while 0 or 1000 keeps 8.
    std::memcpy(&size, configuration, sizeof size);
    if (size < 8 || size > 256)
        size = 8;
    const uint8_t* bytes = static_cast<const uint8_t*>(configuration);
    State().configuration.assign(bytes, bytes + size);
    return 0;
}

// The manager argument is ignored in this and the following download and packet functions; the
// fixed kind picks the packet.
QV_FAKE_EXPORT int32_t QVResourceMgrDownloadResources(QVResourceMgrRef) {
    return Download(0, "DownloadResources");
}
QV_FAKE_EXPORT uint32_t QVResourceMgrGetResourcePacketSize(QVResourceMgrRef) {
    return static_cast<uint32_t>(Size(0, "GetResourcePacketSize"));
}
QV_FAKE_EXPORT int32_t QVResourceMgrGetResourcePacket(QVResourceMgrRef, void* buffer, uint32_t size) {
    return Packet(0, "GetResourcePacket", buffer, size);
}
QV_FAKE_EXPORT int32_t QVResourceMgrDownloadSliders(QVResourceMgrRef) {
    return Download(1, "DownloadSliders");
}
QV_FAKE_EXPORT uint32_t QVResourceMgrGetSliderPacketSize(QVResourceMgrRef) {
    return static_cast<uint32_t>(Size(1, "GetSliderPacketSize"));
}
QV_FAKE_EXPORT int32_t QVResourceMgrGetSliderPacket(QVResourceMgrRef, void* buffer, uint32_t size) {
    return Packet(1, "GetSliderPacket", buffer, size);
}
QV_FAKE_EXPORT int32_t QVResourceMgrDownloadMediaSignatures(QVResourceMgrRef) {
    return Download(2, "DownloadMediaSignatures");
}
QV_FAKE_EXPORT uint64_t QVResourceMgrGetMediaSignaturesPacketSize(QVResourceMgrRef) {
    return Size(2, "GetMediaSignaturesPacketSize");
}
QV_FAKE_EXPORT int32_t QVResourceMgrGetMediaSignaturesPacket(QVResourceMgrRef, void* buffer, uint64_t size) {
    return Packet(2, "GetMediaSignaturesPacket", buffer, size);
}

QV_FAKE_EXPORT void QVResourceMgrDelete(QVResourceMgrRef manager) {
    std::lock_guard<std::mutex> hold(State().lock);
    Log("Delete");
    // A null manager is logged but does not lower the live count.
    if (manager) {
        --State().live;
        delete manager;
    }
}
