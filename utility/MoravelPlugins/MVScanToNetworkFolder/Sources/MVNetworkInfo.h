#pragma once
// What the folder browser asks of this computer and its network: the addresses of the interface that
// carries the default route, a DNS-SD service's IPv4 address (Avahi), running a program for its exit
// status, and whether the mount table changed.

#include <foundation/NSObject.h>

#include <string>
#include <vector>

// The addresses of the interface of the IPv4 default route, else of the IPv6 one; none without either.
std::vector<std::string> MVPrimaryAddresses();
// The IPv4 address of the DNS-SD service (name, type such as "_smb._tcp.", domain such as "local.")
// through avahi-daemon, waiting at most the time; empty when it does not resolve.
std::string MVResolveServiceIPv4(const std::string& name, const std::string& type, const std::string& domain,
                                 double seconds);
// Runs the program with the arguments (no shell, at most 10 s) and answers its exit status; 1 when it
// cannot be started or does not end in time.
int MVRunForStatus(const std::string& program, const std::vector<std::string>& arguments);
// Sends the selector (with a null argument) to the target whenever the mount table changes, until
// MVUnwatchMountTable; the target is not retained.
void MVWatchMountTable(NSObject* target, SEL selector);
void MVUnwatchMountTable(NSObject* target);
