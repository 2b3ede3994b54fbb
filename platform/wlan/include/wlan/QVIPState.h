#pragma once
// Whether this computer has IPv4 (or IPv6, or a DHCP lease) on any of its connections now, from
// NetworkManager's active connections, and a watch that is told when that may have changed.

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct QVIPState {
    bool ipv4 = false; // an active connection with an IPv4 address
    bool ipv6 = false; // an active connection with an IPv6 address beyond its link-local one
    bool dhcp = false; // an active connection whose IPv4 configuration came from DHCP
    std::vector<std::string> ipv4Interfaces; // the interfaces of the IPv4 connections
};

// False (and an empty state) when NetworkManager cannot be asked.
bool QVReadIPState(QVIPState& state);

// Calls changed on the thread that made the watch, from that thread's Qt event loop (the main loop of
// a program of the window layer), each time NetworkManager's state or a device's state changes.
class QVIPStateWatch {
public:
    explicit QVIPStateWatch(std::function<void()> changed);
    ~QVIPStateWatch();
    QVIPStateWatch(const QVIPStateWatch&) = delete;
    QVIPStateWatch& operator=(const QVIPStateWatch&) = delete;
    bool isWatching() const;

private:
    struct Receiver;
    std::unique_ptr<Receiver> receiver_;
};
