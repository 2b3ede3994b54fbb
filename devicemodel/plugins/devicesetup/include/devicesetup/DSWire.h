#pragma once
// How the device setup plug-in and a device's setup service talk over TCP: each message is a
// property list in XML, sent as a 4-byte big-endian length and the bytes. A request is the request
// dictionary itself; the answer is {"ErrorCode": number, "Answer": dictionary whose entries go into
// the request}.

#include <corefoundation/CoreFoundation.h>

// The TCP port of a device's setup service when its address names none.
constexpr int kDSWireDefaultPort = QV_DEVICE_SETUP_PORT;
// The largest message either side accepts.
constexpr size_t kDSWireMaxMessage = 4u << 20;

extern const CFStringRef kDSWireErrorCode; // "ErrorCode"
extern const CFStringRef kDSWireAnswer;    // "Answer"

// kDSWireTooLarge: the message announced more than kDSWireMaxMessage bytes (nothing more is read).
enum DSWireStatus { kDSWireOK = 0, kDSWireTimedOut = 1, kDSWireFailed = 2, kDSWireTooLarge = 3 };

// Writes one message; false when it could not be written whole.
bool DSWireSend(int fd, CFPropertyListRef message);
// Reads one message within timeoutMs (negative: no limit); the caller owns it (mutable containers).
CFPropertyListRef DSWireReceive(int fd, int timeoutMs, DSWireStatus* status);
