#pragma once
// Whether a host could be reached from here: its name is looked up and a route to one of its
// addresses is sought (no packet is sent). A target scheduled on a run loop answers its callback once,
// on that run loop's thread, when the look-up is done; the look-up runs on a thread of its own, so a
// slow name server never holds the run loop. Changes after that answer are not watched.
//
// Targets are objects: CFRelease frees them (a scheduled target is unscheduled first).

#include <foundation/NSRunLoop.h>

#include <cstdint>

typedef uint32_t SCNetworkReachabilityFlags;
enum : SCNetworkReachabilityFlags {
    kSCNetworkReachabilityFlagsReachable = 1u << 1,
    kSCNetworkReachabilityFlagsIsLocalAddress = 1u << 16, // the host is this computer
};

typedef class QVSCNetworkReachability* SCNetworkReachabilityRef;
typedef void (*SCNetworkReachabilityCallBack)(SCNetworkReachabilityRef target,
                                              SCNetworkReachabilityFlags flags, void* info);
typedef struct {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} SCNetworkReachabilityContext;

// A target for a host name or a numeric address (owned by the caller); null for null or "".
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithName(CFAllocatorRef allocator, const char* nodename);
// A null callout removes the callback. The context's retain is called for info now, its release when it
// is replaced or the target freed.
Boolean SCNetworkReachabilitySetCallback(SCNetworkReachabilityRef target,
                                         SCNetworkReachabilityCallBack callout,
                                         SCNetworkReachabilityContext* context);
// Starts the look-up; the callback comes on the run loop in that mode. False when already scheduled.
Boolean SCNetworkReachabilityScheduleWithRunLoop(SCNetworkReachabilityRef target, CFRunLoopRef runLoop,
                                                 CFStringRef runLoopMode);
// No callback comes after this.
Boolean SCNetworkReachabilityUnscheduleFromRunLoop(SCNetworkReachabilityRef target, CFRunLoopRef runLoop,
                                                   CFStringRef runLoopMode);
// The flags now, looked up on the calling thread.
Boolean SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags);
