/*
 * Keeps network locations as NetworkManager profiles: the automatic one stands for no profile at
 * all, and a temporary one is an unsaved profile with manual IPv4 settings, identified by its UUID
 * and tied to the process that made it. open() checks that NetworkManager answers and clears away
 * locations whose owner is gone; then createTemporaryLocation() adds a profile, setCurrent() marks
 * it and removeLocation() deletes it. Nothing is cached, so each query reads the profiles again.
 * The other methods do not take the file lock themselves; that is up to the caller.
 */
#include <wlan/QVNetworkLocation.h>

#include "TemporaryProfile.h"

#include <QUuid>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char kQVAutomaticLocation[] = "Automatic";

using namespace qv::nm;

namespace {

// NetworkManager wants a network name in every Wi-Fi profile; a join gives the profile the real one,
// and the profile never joins anything on its own.
constexpr size_t kMaxSSIDBytes = 32;

bool IsIPv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

std::string LoginName() {
    struct passwd* pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) : std::string();
}

// Bytes outside letters, digits, '_', '-' and '.' become '_', so a slash cannot lead to another
// directory: for user 1000 "My App/1" gives qv-network-preferences-1000-My_App_1.lock. Names that
// differ only in such bytes share one lock.
std::string LockPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    std::string dir =
        runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)
            ? std::string(runtime)
            : std::string("/tmp");
    std::string safe;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.';
        safe += plain ? c : '_';
    }
    return dir + "/qv-network-preferences-" + std::to_string(getuid()) + "-" + safe + ".lock";
}

// The device on which the profile is the active connection; empty when none.
QString DeviceActiveWith(const QString& profilePath) {
    for (const QDBusObjectPath& d : WiFiDevices()) {
        QString active = GetPath(d.path(), kDevice, QStringLiteral("ActiveConnection"));
        if (!active.isEmpty() && GetPath(active, kActive, QStringLiteral("Connection")) == profilePath) {
            return d.path();
        }
    }
    return {};
}

QString ConnectionByUuid(const QString& uuid) {
    if (uuid.isEmpty()) {
        return {};
    }
    QDBusMessage r = Call(kSettingsPath, kSettings, QStringLiteral("GetConnectionByUuid"), {uuid});
    if (Succeeded(r) && !r.arguments().isEmpty()) {
        return r.arguments().at(0).value<QDBusObjectPath>().path();
    }
    return {};
}

// A UUID that NetworkManager knows is not enough: ReadTemporaryProfile() must accept the profile
// too, so removal does not touch what it rejects.
bool FindTemporary(const std::string& identifier, TemporaryProfile& out) {
    QString path = ConnectionByUuid(QString::fromStdString(identifier));
    return !path.isEmpty() && ReadTemporaryProfile(path, out);
}

} // namespace

std::unique_ptr<QVNetworkPreferences> QVNetworkPreferences::open(const std::string& name) {
    RegisterTypes();
    if (!Bus().isConnected() ||
        !Succeeded(Call(kSettingsPath, kSettings, QStringLiteral("ListConnections")))) {
        return nullptr;
    }
    removeAbandonedLocations();
    return std::unique_ptr<QVNetworkPreferences>(new QVNetworkPreferences(name));
}

QVNetworkPreferences::QVNetworkPreferences(const std::string& name) : lockPath_(LockPath(name)) {}

QVNetworkPreferences::~QVNetworkPreferences() {
    unlock();
    if (lockFD_ >= 0) {
        ::close(lockFD_);
    }
}

// Waits until no other process holds the lock. Calls do not nest: a second lock() returns at once
// and one unlock() releases it. flock() belongs to the open file, so another object with the same
// name waits too, even in this process.
bool QVNetworkPreferences::lock() {
    if (locked_) {
        return true;
    }
    if (lockFD_ < 0) {
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which could
        // hold the lock after this process ended.
        lockFD_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lockFD_ < 0) {
            return false;
        }
    }
    int r;
    do {
        r = flock(lockFD_, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    locked_ = r == 0;
    return locked_;
}

void QVNetworkPreferences::unlock() {
    if (locked_ && lockFD_ >= 0) {
        flock(lockFD_, LOCK_UN);
    }
    locked_ = false;
}

std::vector<QVNetworkLocation> QVNetworkPreferences::locations() const {
    std::vector<QVNetworkLocation> out = {{kQVAutomaticLocation, kQVAutomaticLocation, false}};
    for (const TemporaryProfile& t : TemporaryProfiles()) {
        if (t.ownerAlive()) {
            out.push_back({t.uuid.toStdString(), t.id.toStdString(), true});
        }
    }
    return out;
}

QVNetworkLocation QVNetworkPreferences::current() const {
    for (const TemporaryProfile& t : TemporaryProfiles()) {
        if (t.current && t.ownerAlive()) {
            return {t.uuid.toStdString(), t.id.toStdString(), true};
        }
    }
    return {kQVAutomaticLocation, kQVAutomaticLocation, false};
}

bool QVNetworkPreferences::setCurrent(const std::string& identifier) {
    QList<TemporaryProfile> all = TemporaryProfiles();
    bool automatic = identifier == kQVAutomaticLocation;
    bool found = automatic;
    for (const TemporaryProfile& t : all) {
        found = found || t.uuid.toStdString() == identifier;
    }
    // An unknown identifier is refused before anything is rewritten, so the current location stays
    // as it was.
    if (!found) {
        return false;
    }
    bool ok = true;
    for (TemporaryProfile t : all) {
        bool wanted = !automatic && t.uuid.toStdString() == identifier;
        if (t.current != wanted) {
            t.current = wanted;
            // Rewrite() stands before ok so that it runs even after an earlier failure. Going from
            // A to B rewrites both, going to the automatic location only A.
            ok = Succeeded(Rewrite(t)) && ok;
        }
    }
    return ok;
}

// Needs a Wi-Fi device even though nothing is joined yet, because the profile takes its interface
// name. The location is not made current here; setCurrent() does that.
bool QVNetworkPreferences::createTemporaryLocation(const std::string& name, const QVIPv4Manual& ipv4,
                                                   QVNetworkLocation& made) {
    int prefix = PrefixOfMask(ipv4.subnetMask);
    if (!IsIPv4(ipv4.address) || prefix <= 0 || (!ipv4.router.empty() && !IsIPv4(ipv4.router))) {
        return false;
    }
    QString device = WiFiDeviceNamed("");
    if (device.isEmpty()) {
        return false;
    }
    TemporaryProfile p;
    p.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    p.id = QString::fromStdString(name);
    p.interfaceName = GetString(device, kDevice, QStringLiteral("Interface"));
    // The user's own profile: changing it needs no administrator.
    std::string login = LoginName();
    if (!login.empty()) {
        p.permissions = {QStringLiteral("user:") + QString::fromStdString(login)};
    }
    // A network name has at most 32 bytes and must not be empty: a name of 40 bytes keeps its
    // first 32, an empty one becomes "temporary".
    QByteArray placeholder = QByteArray::fromStdString(name).left(static_cast<qsizetype>(kMaxSSIDBytes));
    p.ssid = placeholder.isEmpty() ? std::string("temporary") : placeholder.toStdString();
    p.address = QString::fromStdString(ipv4.address);
    p.prefix = static_cast<uint>(prefix);
    p.gateway = QString::fromStdString(ipv4.router);
    p.owner = OwnerOfThisProcess();
    // The connection to bring back should this process die before it removes the location.
    QString active = GetPath(device, kDevice, QStringLiteral("ActiveConnection"));
    QString before = active.isEmpty() ? QString() : GetPath(active, kActive, QStringLiteral("Connection"));
    TemporaryProfile other;
    // Another temporary location is not recorded as the connection to return to, since it may be
    // gone by then.
    if (!before.isEmpty() && !ReadTemporaryProfile(before, other)) {
        Settings s;
        if (GetSettings(before, s)) {
            p.previous = s.value(QStringLiteral("connection")).value(QStringLiteral("uuid")).toString();
        }
    }
    QDBusMessage r = Call(kSettingsPath, kSettings, QStringLiteral("AddConnectionUnsaved"),
                          {QVariant::fromValue(SettingsOf(p))});
    if (!Succeeded(r)) {
        return false;
    }
    made = {p.uuid.toStdString(), name, true};
    return true;
}

namespace {

// Removes the location's profile; a device left without a connection (it was on the location's
// network, or off any while the location was current) goes back to the connection it had before the
// location was made, as a location switch brings its networks back.
bool RemoveAndBringBack(const TemporaryProfile& t) {
    // Looked up before the deletion, which ends the connection and with it the link from device to
    // profile.
    QString device = DeviceActiveWith(t.path);
    if (device.isEmpty()) {
        device = WiFiDeviceNamed(t.interfaceName.toStdString());
    }
    if (!Succeeded(Call(t.path, kConnection, QStringLiteral("Delete")))) {
        return false;
    }
    QString previous = ConnectionByUuid(t.previous);
    // Only a device without an active connection is sent back, so one that has joined another
    // network in the meantime is left there.
    if (!device.isEmpty() && !previous.isEmpty() &&
        GetPath(device, kDevice, QStringLiteral("ActiveConnection")).isEmpty()) {
        // The "/" leaves the choice of access point to NetworkManager. The reply is not looked at:
        // the result of this function is about the deletion alone.
        Call(kManagerPath, kManager, QStringLiteral("ActivateConnection"),
             {QVariant::fromValue(QDBusObjectPath(previous)), QVariant::fromValue(QDBusObjectPath(device)),
              QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
    }
    return true;
}

} // namespace

bool QVNetworkPreferences::removeLocation(const std::string& identifier) {
    TemporaryProfile t;
    if (identifier == kQVAutomaticLocation || !FindTemporary(identifier, t)) {
        return false;
    }
    return RemoveAndBringBack(t);
}

// Empty for the automatic location, which has no profile, and for an unknown identifier.
std::string QVNetworkPreferences::profilePathOf(const std::string& identifier) {
    TemporaryProfile t;
    return FindTemporary(identifier, t) ? t.path.toStdString() : std::string();
}

// Counts the profiles really deleted; one whose deletion fails stays and is tried again at the
// next open().
int QVNetworkPreferences::removeAbandonedLocations() {
    int removed = 0;
    for (const TemporaryProfile& t : TemporaryProfiles()) {
        // The device was on the location's network when its process died: back to its own network.
        if (!t.ownerAlive() && RemoveAndBringBack(t)) {
            ++removed;
        }
    }
    return removed;
}
