// This computer's primary addresses, DNS-SD resolution through Avahi, programs' exit statuses and
// the mount table's changes.

#include "MVNetworkInfo.h"

#include <mvcommon/MVUtilities.h>

#include <foundation/NSRunLoop.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Answers network questions from the kernel's route tables, the interface list and the Avahi
// daemon, runs helper programs, and tells registered targets when the mount table's text changes.
// Address lookup goes from default route to interface to addresses. Resolving and running a
// program block the caller up to a time limit. Mount watching instead relies on a run loop timer
// and one shared list of targets, which has no lock, so registering, unregistering and ticks
// belong on one thread.
extern char** environ;

namespace {

// The interface of the default route in a /proc/net route table (IPv4: destination 00000000 in the
// second column; IPv6: destination and prefix length 0 in the first two).
std::string DefaultRouteInterface(bool v6) {
    std::ifstream in(v6 ? "/proc/net/ipv6_route" : "/proc/net/route");
    std::string line;
    if (!v6) {
        std::getline(in, line); // the header
    }
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> w;
        std::string x;
        while (f >> x) {
            w.push_back(x);
        }
        if (!v6 && w.size() > 2 && w[1] == "00000000") {
            return w[0];
        }
        // The IPv6 table has no header and names the device in its tenth column. The kernel can
        // also list a default entry on lo, which leads nowhere and is passed over.
        if (v6 && w.size() >= 10 && w[0] == std::string(32, '0') && w[1] == "00" && w[9] != "lo") {
            return w[9];
        }
    }
    return {};
}

std::vector<std::string> AddressesOf(const std::string& interface, int family) {
    std::vector<std::string> out;
    struct ifaddrs* list = nullptr;
    if (interface.empty() || getifaddrs(&list) != 0) {
        return out;
    }
    for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface entry may carry no address at all, so the null test has to come before the
        // family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != family || interface != a->ifa_name) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const void* addr =
            family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
        if (inet_ntop(family, addr, text, sizeof text) != nullptr) {
            out.push_back(text);
        }
    }
    freeifaddrs(list);
    return out;
}

// Turns "_smb._tcp." into "_smb._tcp" and "local." into "local" before they are given to Avahi.
std::string WithoutTrailingDot(std::string s) {
    while (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// Lives on the stack of MVResolveServiceIPv4 and is reached from the callback through userdata, so
// the client must be freed before that function returns.
struct Resolution {
    AvahiSimplePoll* poll = nullptr;
    std::string address;
    bool done = false;
};

void Resolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
              const char*, const char*, const char*, const AvahiAddress* address, uint16_t, AvahiStringList*,
              AvahiLookupResultFlags, void* userdata) {
    auto* res = static_cast<Resolution*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr && address->proto == AVAHI_PROTO_INET) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        res->address = text;
    }
    // Failure also counts as done, leaving the address empty. One answer is enough, so the
    // resolver is freed here and the client has none left to free.
    res->done = true;
    avahi_service_resolver_free(r);
    avahi_simple_poll_quit(res->poll);
}

// Nothing to do on a state change, since the state is read directly once the client has been
// created.
void ClientChanged(AvahiClient*, AvahiClientState, void*) {}

// The targets watching the mount table and what it read last.
struct Watch {
    NSObject* target;
    SEL selector;
};
std::vector<Watch>& Watches() {
    static std::vector<Watch> w;
    return w;
}
std::string ReadTable() {
    std::ifstream in(MV_NAME(STKUtilities)::sources().mountTable);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Checks the table once a second while someone watches.
class MountTableWatcher : public NSObject {
    QV_OBJECT_CLASS(MountTableWatcher)
public:
    void tick(NSTimer*) {
        std::string now = ReadTable();
        if (now == last_) {
            return;
        }
        last_ = now;
        // Iterates over a copy, because a target may watch or unwatch from its own callback and
        // change the shared list.
        std::vector<Watch> watches = Watches();
        for (const Watch& w : watches) {
            w.target->performSelector(w.selector, nullptr);
        }
    }
    void start() {
        // Takes the baseline before the first tick, so the state at the start is not reported as a
        // change.
        last_ = ReadTable();
        if (!timer_) {
            // The timer joins the current run loop, so ticks arrive only while that loop runs. One
            // timer serves all targets.
            timer_ = NSTimer::scheduledTimerWithTimeInterval(1.0, NSId(this), QV_SEL("tick:"), nullptr, true);
        }
    }
    void stop() {
        if (timer_) {
            timer_->invalidate();
            // Clearing the reference matters as much as invalidating: start() creates a timer only
            // when none is held.
            timer_ = nullptr;
        }
    }
    ~MountTableWatcher() override = default;

private:
    std::string last_;
    NSRef<NSTimer*> timer_;
};

// Created on first use and kept for the life of the process, so the timer's target stays valid.
MountTableWatcher* Watcher() {
    static MountTableWatcher* w = MountTableWatcher::alloc();
    return w;
}

} // namespace

// The name "tick:" must match the selector that start() gives the timer.
const NSClass& MountTableWatcher::classObject() {
    static const NSClass c = NSClass::make<MountTableWatcher, NSObject>("MVMountTableWatcher_DDF")
                                 .method<&MountTableWatcher::tick>("tick:");
    return c;
}

// IPv6 is consulted only when the IPv4 default route yields no address. The answer is empty when
// neither does.
std::vector<std::string> MVPrimaryAddresses() {
    std::vector<std::string> v4 = AddressesOf(DefaultRouteInterface(false), AF_INET);
    if (!v4.empty()) {
        return v4;
    }
    return AddressesOf(DefaultRouteInterface(true), AF_INET6);
}

std::string MVResolveServiceIPv4(const std::string& name, const std::string& type, const std::string& domain,
                                 double seconds) {
    Resolution res;
    res.poll = avahi_simple_poll_new();
    if (res.poll == nullptr) {
        return {};
    }
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(res.poll), AVAHI_CLIENT_NO_FAIL,
                                           ClientChanged, nullptr, &error);
    // AVAHI_CLIENT_NO_FAIL yields a client even when the daemon is absent, so the state is checked
    // too; without a running daemon the answer is empty at once instead of after the full wait.
    if (client != nullptr && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING &&
        avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, name.c_str(),
                                   WithoutTrailingDot(type).c_str(), WithoutTrailingDot(domain).c_str(),
                                   AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), Resolved,
                                   &res) != nullptr) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!res.done) {
            // The remaining time is worked out anew each round, so unrelated events do not extend
            // the limit: with 2 seconds given and an event at 1.5, the next wait is at most 500
            // ms.
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0 || avahi_simple_poll_iterate(res.poll, left) != 0) {
                break;
            }
        }
    }
    if (client != nullptr) {
        avahi_client_free(client); // frees an unfinished resolver too
    }
    // The client's watches and timeouts belong to this poll, so it is freed after the client.
    avahi_simple_poll_free(res.poll);
    return res.address;
}

// Answers the exit status, or 1 when the program cannot be started, is ended by a signal or runs
// past ten seconds, so 1 does not tell these apart from a program's own status of 1. The program
// must be given as a path, since posix_spawn does not search PATH.
int MVRunForStatus(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        // Points into the strings of args, which must not change or grow until the spawn is done.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return 1;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (true) {
        // Zero means the program is still running. Polling every 5 ms, rather than blocking, is
        // what allows the time limit below.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            break;
        }
        if (r < 0 && errno != EINTR) {
            return 1;
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Reaps the killed process, which would otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void MVWatchMountTable(NSObject* target, SEL selector) {
    // Removing earlier entries first leaves one per target, so watching again replaces the
    // selector. If it was the sole target, the timer stops here and start() makes a new one.
    MVUnwatchMountTable(target);
    Watches().push_back({target, selector});
    Watcher()->start();
}

void MVUnwatchMountTable(NSObject* target) {
    auto& w = Watches();
    for (auto it = w.begin(); it != w.end();) {
        // erase() returns the element after the removed one, so the iterator advances only when
        // nothing was erased.
        it = it->target == target ? w.erase(it) : it + 1;
    }
    // The last target to leave stops the polling. An unknown target changes nothing, and stopping
    // without a timer has no effect.
    if (w.empty()) {
        Watcher()->stop();
    }
}
