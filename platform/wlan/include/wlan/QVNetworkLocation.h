#pragma once
// This computer's network locations, over NetworkManager. "Automatic" is NetworkManager's own way
// (its saved profiles, as it picks them); a temporary location is a connection profile of ours on the
// Wi-Fi device with a manual IPv4 configuration, kept in NetworkManager's memory only (never in its
// files). While a temporary location is current, joins of that device (QVWiFiDevice::associate) go
// through its profile, so the network is joined with the location's addresses.
//
// A temporary location belongs to the process that made it. One whose process has ended (a crash)
// is removed the next time a program opens the preferences, and the connection that the device had
// when it was made is brought back when the device has none.
//
// Changes are made while the preferences lock is held: a file lock of the user's that every process
// shares (released by the system when a process dies).

#include <memory>
#include <string>
#include <vector>

struct QVNetworkLocation {
    std::string identifier; // kQVAutomaticLocation, or the profile's UUID
    std::string name;
    bool temporary = false;
};

extern const char kQVAutomaticLocation[]; // "Automatic"

struct QVIPv4Manual {
    std::string address;
    std::string subnetMask; // dotted, e.g. "255.255.255.0"
    std::string router;
};

class QVNetworkPreferences {
public:
    // The preferences under the name (which also names the lock); null when NetworkManager cannot be
    // reached. Removes what ended processes left behind first.
    static std::unique_ptr<QVNetworkPreferences> open(const std::string& name);
    ~QVNetworkPreferences();
    QVNetworkPreferences(const QVNetworkPreferences&) = delete;
    QVNetworkPreferences& operator=(const QVNetworkPreferences&) = delete;

    // Waits for the lock; false when the lock file cannot be used.
    bool lock();
    void unlock();

    // "Automatic" first, then the temporary locations of running processes.
    std::vector<QVNetworkLocation> locations() const;
    QVNetworkLocation current() const;
    // Makes the location current; false when there is no such location or NetworkManager refused.
    bool setCurrent(const std::string& identifier);
    // A temporary location of this process on the first Wi-Fi device; false when there is no Wi-Fi
    // device, the configuration is not valid or NetworkManager refused.
    bool createTemporaryLocation(const std::string& name, const QVIPv4Manual& ipv4, QVNetworkLocation& made);
    // Removes a temporary location (NetworkManager leaves its network when it was joined through it,
    // and the device then goes back to the connection it had when the location was made); false for
    // "Automatic", an unknown location or a refusal.
    bool removeLocation(const std::string& identifier);

    // The profile of a temporary location, for tests and logs: its object path ("" when unknown).
    static std::string profilePathOf(const std::string& identifier);
    // Removes the temporary locations of processes that have ended; answers how many.
    static int removeAbandonedLocations();

private:
    explicit QVNetworkPreferences(const std::string& name);
    std::string lockPath_;
    int lockFD_ = -1;
    bool locked_ = false;
};
