#pragma once
// What every NetworkManager call of this layer shares: the system bus, its names, property reads,
// method calls and the settings dictionaries of connection profiles.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <string>

namespace qv::nm {

extern const QString kService;      // "org.freedesktop.NetworkManager"
extern const QString kManagerPath;  // "/org/freedesktop/NetworkManager"
extern const QString kSettingsPath; // ".../Settings"
extern const QString kManager;      // the manager's interface (the service name)
extern const QString kSettings;     // ".Settings"
extern const QString kConnection;   // ".Settings.Connection"
extern const QString kDevice;       // ".Device"
extern const QString kWireless;     // ".Device.Wireless"
extern const QString kAccessPoint;  // ".AccessPoint"
extern const QString kActive;       // ".Connection.Active"
extern const QString kIP4Config;    // ".IP4Config"
extern const QString kIP6Config;    // ".IP6Config"

constexpr uint32_t kDeviceTypeWiFi = 2;
constexpr int kCallTimeoutMs = 10000;

// A connection profile's settings ("a{sa{sv}}").
using Settings = QMap<QString, QVariantMap>;

// Registers the D-Bus types of the settings once.
void RegisterTypes();
QDBusConnection Bus();

// A property; false when it cannot be read.
bool Get(const QString& path, const QString& iface, const QString& name, QVariant& out);
uint32_t GetUInt(const QString& path, const QString& iface, const QString& name);
int64_t GetInt64(const QString& path, const QString& iface, const QString& name, int64_t otherwise);
bool GetBool(const QString& path, const QString& iface, const QString& name);
QString GetString(const QString& path, const QString& iface, const QString& name);
// An object path property; empty for none ("/").
QString GetPath(const QString& path, const QString& iface, const QString& name);
// Every property of the interface; empty when they cannot be read.
QVariantMap GetAll(const QString& path, const QString& iface);
QList<QDBusObjectPath> GetPaths(const QString& path, const QString& iface, const QString& name);

// A method call; the reply (an error message when it failed).
QDBusMessage Call(const QString& path, const QString& iface, const QString& method,
                  const QList<QVariant>& args = {}, int timeoutMs = kCallTimeoutMs);
bool Succeeded(const QDBusMessage& reply);
QList<QDBusObjectPath> PathsOf(const QDBusMessage& reply, int argument = 0);

// The Wi-Fi devices, in NetworkManager's order; *reached false when NetworkManager did not answer.
QList<QDBusObjectPath> WiFiDevices(bool* reached = nullptr);
// The device whose interface is named so (the first Wi-Fi device for an empty name); empty for none.
QString WiFiDeviceNamed(const std::string& interfaceName);

// A profile's settings (without its secrets); false when it cannot be read.
bool GetSettings(const QString& connectionPath, Settings& out);
// The profiles NetworkManager keeps.
QList<QDBusObjectPath> Connections();

// Values inside settings.
std::string Bytes(const QVariant& v);
QVariantList AddressData(const QVariant& v); // "aa{sv}" as a list of maps
QMap<QString, QString> StringMap(const QVariant& v);
// Settings made here, in the form the bus sends.
QVariant AddressDataValue(const QList<QVariantMap>& entries);
QVariant StringMapValue(const QMap<QString, QString>& map);
QVariant StringListValue(const QStringList& list);

// The start time of a process (field 22 of /proc/PID/stat); 0 when it is not running.
uint64_t ProcessStartTime(long pid);

} // namespace qv::nm
