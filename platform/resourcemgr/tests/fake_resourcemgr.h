#pragma once
// Control functions of the fake resource manager library, found with dlsym by the tests.
#include <stdint.h>

extern "C" {
// Kind 0 resources, 1 sliders, 2 media signatures. Null bytes: the Download call answers 0.
typedef void (*QVFakeResourceMgrSetPacketFunction)(int kind, const void* bytes, uint64_t size,
                                                   int32_t packetResult);
typedef void (*QVFakeResourceMgrResetFunction)();
// Copies the last configuration record received; answers its size (0 when none came).
typedef uint64_t (*QVFakeResourceMgrGetConfigurationFunction)(uint8_t* out, uint64_t capacity);
// The calls made since the reset, names without the common prefix, separated by spaces.
typedef const char* (*QVFakeResourceMgrGetCallLogFunction)();
// Managers created and not yet deleted.
typedef int (*QVFakeResourceMgrGetLiveCountFunction)();
}
