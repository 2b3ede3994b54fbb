#pragma once
// The editor of this computer's network locations: a temporary location that uses only the Wi-Fi
// interface with a manual IPv4 address in the printer's setup subnet (192.168.223.5/24, the printer's
// fixed address as the router), making a location current, and deleting the temporary one while going
// back to the earlier. On this system a temporary location is a connection profile of NetworkManager's
// memory (QVNetworkLocation.h); one that a crash leaves behind is removed at the next start.
//
// Locations are named by their identifiers (CFStrings); "Automatic" is the system's own. Errors are in
// "STKE Network Location Domain" with the codes below; changes are made only while the preferences
// lock is held, and every call releases it before it returns.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <memory>

class QVNetworkPreferences;

extern const CFStringRef kSTKNetworkLocationErrorDomain; // "STKE Network Location Domain"

enum : long {
    kSTKLocationNoPreferences = -100,
    kSTKLocationNotCurrent = -99,
    kSTKLocationNoAirport = -98,
    kSTKLocationNotLocked = -97,
    kSTKLocationNotBuilt = -96,
    kSTKLocationNotRemoved = -95,
    kSTKLocationNotApplied = -94,
    kSTKLocationMissingArgument = -93,
};

// The fixed values of the temporary location.
extern const CFStringRef kSTKTemporaryLocationName; // "Temporary Location"
extern const char kSTKTemporaryLocationAddress[];   // "192.168.223.5"
extern const char kSTKTemporaryLocationMask[];      // "255.255.255.0"
extern const CFStringRef kSTKDefaultFixedIP;        // "192.168.223.1"

class STKNetworkLocation : public NSObject {
    QV_OBJECT_CLASS(STKNetworkLocation)
public:
    STKNetworkLocation();
    // Null (released) without an authorization or when the preferences cannot be opened (the name is
    // "STK_Network_Location").
    STKNetworkLocation* initWithAuthorization(const void* authorization);

    // The current location (the caller owns *location).
    NSRef<CFErrorRef> copyCurrentLocation(CFStringRef* location);
    NSRef<CFErrorRef> setLocation(CFStringRef location);
    // A new temporary location named name ("Temporary Location" when empty) with fixedIP as its
    // router ("192.168.223.1" when none); the caller owns *location.
    NSRef<CFErrorRef> createAirportLocation(CFStringRef* location, CFStringRef name, CFStringRef fixedIP);
    // Deletes location, making restore current (null: "Automatic", or the first other location).
    NSRef<CFErrorRef> deleteLocation(CFStringRef location, CFStringRef restore);
    NSRef<CFErrorRef> applyChanges();
    bool lockPreferences();
    NSRef<CFErrorRef> errorForCode(long code); // null for 0

    // The first Wi-Fi interface's name (autoreleased), or null.
    static CFStringRef airportInterface();
    static bool isAirportInterfaceSupported();
    // Removes what processes that ended left behind; the number of locations removed.
    static int removeAbandonedLocations();

protected:
    ~STKNetworkLocation() override;

private:
    void unlockPreferences();
    std::unique_ptr<QVNetworkPreferences> m_NetworkPreference;
};
