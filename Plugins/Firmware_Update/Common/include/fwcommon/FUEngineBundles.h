#pragma once
// The two engine bundles as the pages see them: a page loads "fwjobmaker" and "fwjobrunner" by path,
// makes their principal classes' objects (alloc, then "init") and calls them through these interfaces;
// the bundles take the runtime, Core and the device-services framework from the page's process.

#include <foundation/NSLock.h>
#include <foundation/NSObject.h>

#include <cstdint>

// QVUpdateJobCreator of fwjobmaker.
class FUUpdateJobCreating {
public:
    virtual ~FUUpdateJobCreating() = default;
    virtual void setCriticalSectionLock(NSLock* lock) = 0;
    virtual void setOnlineLookupEnabled(bool enabled) = 0;
    virtual void setAllowsOnlyUpgrades(bool only) = 0;
    virtual bool allowsOnlyUpgrades() const = 0;
    virtual CFArrayRef firmwareList() = 0;
    virtual void setFirmwareList(CFArrayRef list) = 0;
    virtual CFDictionaryRef updateJobForCandidate(CFDictionaryRef device) = 0;
    virtual int32_t getLastErrorCode() const = 0;
    virtual void cancelOperation() = 0;
    virtual bool shouldCancelOperation() const = 0;
};

// QVUpdateJobExecutor of fwjobrunner.
class FUUpdateJobExecuting {
public:
    virtual ~FUUpdateJobExecuting() = default;
    virtual void setDelegate(NSObject* delegate) = 0;
    virtual NSObject* delegate() const = 0;
    virtual void setCriticalSectionLock(NSLock* lock) = 0;
    virtual bool executeJob(CFDictionaryRef job) = 0;
    virtual int32_t getLastErrorCode() const = 0;
    virtual void cancelJobs() = 0;
    virtual bool executeJobs(CFArrayRef jobs) = 0;
    virtual void test() = 0;
};

// A new object (owned by the caller, initialised) of the principal class of the bundle at the path, or
// null when the bundle does not load or has no principal class. The bundle stays loaded.
NSObject* FUNewPrincipalObjectOfBundle(CFStringRef bundlePath);
