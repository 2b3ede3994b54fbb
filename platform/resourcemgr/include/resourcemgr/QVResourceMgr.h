#pragma once
// The C interface of the optional resource manager library. It computes colour resources, slider
// values and media signatures for a job; the driver finds each function by name at run time.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVResourceMgr* QVResourceMgrRef;

// The configuration record is 40 bytes, little-endian; its first 8 bytes hold its size.
enum { kQVResourceMgrConfigurationSize = 40 };

typedef QVResourceMgrRef (*QVResourceMgrCreateFunction)(int32_t* status);
typedef int32_t (*QVResourceMgrConfigureFunction)(QVResourceMgrRef manager, const void* configuration);
// Non-zero when that kind of data exists for the configuration.
typedef int32_t (*QVResourceMgrDownloadFunction)(QVResourceMgrRef manager);
typedef uint32_t (*QVResourceMgrPacketSize32Function)(QVResourceMgrRef manager);
typedef uint64_t (*QVResourceMgrPacketSize64Function)(QVResourceMgrRef manager);
// Fills the buffer; 0 on success.
typedef int32_t (*QVResourceMgrPacket32Function)(QVResourceMgrRef manager, void* buffer, uint32_t size);
typedef int32_t (*QVResourceMgrPacket64Function)(QVResourceMgrRef manager, void* buffer, uint64_t size);
typedef void (*QVResourceMgrDeleteFunction)(QVResourceMgrRef manager);

#ifdef __cplusplus
}
#endif
