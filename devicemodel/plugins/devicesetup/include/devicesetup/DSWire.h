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
// One message's bytes as its property list (mutable containers, owned by the caller); null for a
// list that is not XML (a binary one is refused before it is parsed) or cannot be read.
CFPropertyListRef DSWireParse(const UInt8* body, size_t size);
// Reads one message within timeoutMs (negative: no limit); the caller owns it (mutable containers).
// A message that DSWireParse refuses, or whose length is 0 or above kDSWireMaxMessage, is a failure.
CFPropertyListRef DSWireReceive(int fd, int timeoutMs, DSWireStatus* status);

// An answer taken into its request: the entries of its "Answer" dictionary are set in the request;
// answers its "ErrorCode" (0 when missing or not a number).
long DSWireTakeAnswer(CFDictionaryRef reply, CFMutableDictionaryRef request);
