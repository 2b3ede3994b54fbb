/*
 * Creates a temporary network location with a fixed IPv4 address, makes it current, and later
 * deletes it and returns to another one. The work goes through one preferences object opened by
 * initWithAuthorization. setLocation, createAirportLocation and deleteLocation each take its lock
 * first, and once they hold it they run through to the single unlock at their end. Results come
 * back as error references, where an empty one means success. A caller notes the current location,
 * creates the new one, sets it, and at last deletes it with the noted one as the place to return
 * to.
 */
#include <wirelink/STKNetworkLocation.h>

#include "WirelinkValues.h"

#include <installerplugin/STKLog.h>

#include <wlan/QVNetworkLocation.h>
#include <wlan/QVWiFiDevice.h>

#include <foundation/NSAutoreleasePool.h>

#include <string>
#include <vector>

using namespace wirelink;

const CFStringRef kSTKNetworkLocationErrorDomain = CFSTR("STKE Network Location Domain");
const CFStringRef kSTKTemporaryLocationName = CFSTR("Temporary Location");
const char kSTKTemporaryLocationAddress[] = "192.168.223.5";
const char kSTKTemporaryLocationMask[] = "255.255.255.0";
const CFStringRef kSTKDefaultFixedIP = CFSTR("192.168.223.1");

namespace {
const char kPreferencesName[] = "STK_Network_Location";
}

const NSClass& STKNetworkLocation::classObject() {
    static const NSClass c = NSClass::make<STKNetworkLocation, NSObject>("STKNetworkLocation");
    return c;
}

STKNetworkLocation::STKNetworkLocation() = default;

STKNetworkLocation::~STKNetworkLocation() = default;

// The authorization is only tested for null; its content is not read. Without it, or when the
// preferences do not open, the object releases itself and returns null, so a caller must go on
// with the returned pointer and not with the one it allocated.
STKNetworkLocation* STKNetworkLocation::initWithAuthorization(const void* authorization) {
    if (authorization != nullptr) {
        m_NetworkPreference = QVNetworkPreferences::open(kPreferencesName);
    }
    if (!m_NetworkPreference) {
        release();
        return nullptr;
    }
    return this;
}

// Code 0 gives an empty reference, which tests as false, so callers can treat a non-empty result
// as the failure case.
NSRef<CFErrorRef> STKNetworkLocation::errorForCode(long code) {
    return code == 0 ? NSRef<CFErrorRef>()
                     : NSRef<CFErrorRef>::adopt(CreateError(kSTKNetworkLocationErrorDomain, code));
}

bool STKNetworkLocation::lockPreferences() {
    return m_NetworkPreference && m_NetworkPreference->lock();
}

void STKNetworkLocation::unlockPreferences() {
    if (m_NetworkPreference) {
        m_NetworkPreference->unlock();
    }
}

NSRef<CFErrorRef> STKNetworkLocation::applyChanges() {
    // NetworkManager applies and keeps each change as it is made: nothing is left to apply.
    return m_NetworkPreference ? NSRef<CFErrorRef>() : errorForCode(kSTKLocationNotApplied);
}

// On success the string belongs to the caller, who has to release it. On an error *location is
// left as it was, so the caller's variable should start out as null.
NSRef<CFErrorRef> STKNetworkLocation::copyCurrentLocation(CFStringRef* location) {
    if (!m_NetworkPreference) {
        return errorForCode(kSTKLocationNoPreferences);
    }
    if (location == nullptr) {
        return errorForCode(kSTKLocationMissingArgument);
    }
    *location = CreateString(m_NetworkPreference->current().identifier);
    return {};
}

NSRef<CFErrorRef> STKNetworkLocation::setLocation(CFStringRef location) {
    if (!m_NetworkPreference) {
        return errorForCode(kSTKLocationNoPreferences);
    }
    if (location == nullptr) {
        return errorForCode(kSTKLocationMissingArgument);
    }
    if (!lockPreferences()) {
        return errorForCode(kSTKLocationNotLocked);
    }
    // No early return from here on: it would skip the unlock below and leave the preferences
    // locked.
    NSRef<CFErrorRef> error;
    if (!m_NetworkPreference->setCurrent(UTF8(location))) {
        error = errorForCode(kSTKLocationNotCurrent);
    } else {
        error = applyChanges();
    }
    unlockPreferences();
    return error;
}

// *location is cleared only after the first three checks, so a caller that looks at it after an
// error has to start it as null. On success the caller owns the identifier. The new location is
// not made current here; that is left to setLocation.
NSRef<CFErrorRef> STKNetworkLocation::createAirportLocation(CFStringRef* location, CFStringRef name,
                                                            CFStringRef fixedIP) {
    NSAutoreleasePool pool;
    if (!m_NetworkPreference) {
        return errorForCode(kSTKLocationNoPreferences);
    }
    if (!isAirportInterfaceSupported()) {
        return errorForCode(kSTKLocationNoAirport);
    }
    if (location == nullptr) {
        return errorForCode(kSTKLocationMissingArgument);
    }
    *location = nullptr;
    if (!lockPreferences()) {
        return errorForCode(kSTKLocationNotLocked);
    }
    // An empty name or router counts as not given, the same as null.
    CFStringRef setName = name != nullptr && CFStringGetLength(name) > 0 ? name : kSTKTemporaryLocationName;
    CFStringRef router = fixedIP != nullptr && CFStringGetLength(fixedIP) > 0 ? fixedIP : kSTKDefaultFixedIP;
    QVIPv4Manual ipv4 = {kSTKTemporaryLocationAddress, kSTKTemporaryLocationMask, UTF8(router)};
    QVNetworkLocation made;
    NSRef<CFErrorRef> error;
    if (m_NetworkPreference->createTemporaryLocation(UTF8(setName), ipv4, made)) {
        // This dictionary serves only the log line. The settings that take effect are those in
        // ipv4, so a change to them has to be made there as well.
        const void* keys[] = {CFSTR("ConfigMethod"), CFSTR("Addresses"), CFSTR("SubnetMasks"),
                              CFSTR("Router")};
        const void* address[] = {String(kSTKTemporaryLocationAddress)};
        const void* mask[] = {String(kSTKTemporaryLocationMask)};
        const void* values[] = {
            CFSTR("Manual"), CFAutorelease(CFArrayCreate(nullptr, address, 1, &kCFTypeArrayCallBacks)),
            CFAutorelease(CFArrayCreate(nullptr, mask, 1, &kCFTypeArrayCallBacks)), router};
        CFDictionaryRef configuration = static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
            nullptr, keys, values, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
        Log("Manual IP settings set on the Airport Service settings = %@", configuration);
        *location = CreateString(made.identifier);
        error = applyChanges();
    } else {
        Log("Failed to set manual IP settings on the Airport Service");
        error = errorForCode(kSTKLocationNotBuilt);
    }
    unlockPreferences();
    return error;
}

NSRef<CFErrorRef> STKNetworkLocation::deleteLocation(CFStringRef location, CFStringRef restore) {
    if (location == nullptr) {
        return errorForCode(kSTKLocationMissingArgument);
    }
    if (!m_NetworkPreference) {
        return errorForCode(kSTKLocationNoPreferences);
    }
    if (!lockPreferences()) {
        return errorForCode(kSTKLocationNotLocked);
    }
    std::string doomed = UTF8(location);
    std::string next;
    if (restore != nullptr) {
        next = UTF8(restore);
    } else {
        // Fewer than two locations: "Automatic"; otherwise the first that is not the one to delete.
        std::vector<QVNetworkLocation> all = m_NetworkPreference->locations();
        next = kQVAutomaticLocation;
        // With the locations A and B and A to delete, the loop skips A and stops at B.
        if (all.size() >= 2) {
            for (const QVNetworkLocation& l : all) {
                if (l.identifier != doomed) {
                    next = l.identifier;
                    break;
                }
            }
        }
    }
    // The switch comes before the removal, so that the location being removed is no longer the one
    // in use.
    m_NetworkPreference->setCurrent(next);
    NSRef<CFErrorRef> error =
        m_NetworkPreference->removeLocation(doomed) ? applyChanges() : errorForCode(kSTKLocationNotRemoved);
    unlockPreferences();
    return error;
}

// With several Wi-Fi devices the first reported name is taken; with none the result is null.
CFStringRef STKNetworkLocation::airportInterface() {
    std::vector<std::string> names = QVWiFiDevice::interfaceNames();
    return names.empty() ? nullptr : String(names.front());
}

bool STKNetworkLocation::isAirportInterfaceSupported() {
    return !QVWiFiDevice::interfaceNames().empty();
}

// Goes past m_NetworkPreference and its lock, so it does not depend on initWithAuthorization
// having succeeded.
int STKNetworkLocation::removeAbandonedLocations() {
    return QVNetworkPreferences::removeAbandonedLocations();
}
