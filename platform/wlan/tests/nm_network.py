#!/usr/bin/python3
# Puts one Wi-Fi network into python3-dbusmock's NetworkManager on the bus of DBUS_SYSTEM_BUS_ADDRESS:
# a Wi-Fi device, the access point it is joined to and the saved connection it joined, with the
# values given as JSON (argument 1). With "polkit" it sets which actions polkit's mock allows.
#   {"radio": true, "associated": true, "ssid": "Home", "hidden": false, "flags": 1, "wpa": 0,
#    "rsn": 264, "mode": 2, "frequency": 2437, "connectionSsid": "Home", "keyMgmt": "wpa-psk",
#    "secrets": {"psk": "..."}, "wepIndex": 0, "noDevice": false}
import json
import sys

import dbus

NM = 'org.freedesktop.NetworkManager'
MOCK = 'org.freedesktop.DBus.Mock'
PROPS = 'org.freedesktop.DBus.Properties'

spec = json.loads(sys.argv[1])
bus = dbus.SystemBus()

if 'polkit' in spec:
    pk = dbus.Interface(bus.get_object('org.freedesktop.PolicyKit1', '/org/freedesktop/PolicyKit1/Authority'), MOCK)
    pk.SetAllowed(spec['polkit'])
    sys.exit(0)

main = dbus.Interface(bus.get_object(NM, '/org/freedesktop'), MOCK)
main.Reset()
manager = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager'), PROPS)
manager.Set(NM, 'WirelessEnabled', dbus.Boolean(spec.get('radio', True)))
if spec.get('noDevice'):
    sys.exit(0)
dev = main.AddWiFiDevice('wlan0', 'wlan0', dbus.UInt32(100 if spec.get('associated', True) else 30))
dev_obj = bus.get_object(NM, dev)
dev_mock = dbus.Interface(dev_obj, MOCK)
dev_mock.AddProperty(NM + '.Device.Wireless', 'ActiveAccessPoint', dbus.ObjectPath('/'))
if not spec.get('associated', True):
    sys.exit(0)

ssid = spec.get('ssid', 'Home')
ap = main.AddAccessPoint(dev, 'ap0', ssid, '00:11:22:33:44:55', dbus.UInt32(spec.get('mode', 2)),
                         dbus.UInt32(spec.get('frequency', 2437)), dbus.UInt32(54000), dbus.Byte(70),
                         dbus.UInt32(0))
ap_props = dbus.Interface(bus.get_object(NM, ap), PROPS)
iface = NM + '.AccessPoint'
ap_props.Set(iface, 'Flags', dbus.UInt32(spec.get('flags', 0)))
ap_props.Set(iface, 'WpaFlags', dbus.UInt32(spec.get('wpa', 0)))
ap_props.Set(iface, 'RsnFlags', dbus.UInt32(spec.get('rsn', 0)))
if spec.get('hidden'):
    ap_props.Set(iface, 'Ssid', dbus.ByteArray(b''))
dbus.Interface(dev_obj, PROPS).Set(NM + '.Device.Wireless', 'ActiveAccessPoint', dbus.ObjectPath(ap))

conn_ssid = spec.get('connectionSsid', ssid)
if conn_ssid is None:
    sys.exit(0)
wireless = "{'ssid': dbus.ByteArray(%r), 'mode': 'infrastructure', 'hidden': %r}" % (
    conn_ssid.encode('utf-8'), bool(spec.get('hidden')))
settings = "{'connection': {'id': %r, 'type': '802-11-wireless'}, '802-11-wireless': %s" % (conn_ssid, wireless)
if spec.get('keyMgmt'):
    settings += ", '802-11-wireless-security': {'key-mgmt': %r, 'wep-tx-keyidx': dbus.UInt32(%d)}" % (
        spec['keyMgmt'], spec.get('wepIndex', 0))
settings += '}'
secrets = "{'802-11-wireless-security': %r}" % (spec.get('secrets', {}),)
conn = '/org/freedesktop/NetworkManager/Settings/c0'
main.AddObject(conn, NM + '.Settings.Connection', {'Unsaved': False}, [
    ('GetSettings', '', 'a{sa{sv}}', 'ret = ' + settings),
    ('GetSecrets', 's', 'a{sa{sv}}',
     "ret = %s if args[0] == '802-11-wireless-security' else {}" % secrets),
])
active = '/org/freedesktop/NetworkManager/ActiveConnection/a0'
main.AddObject(active, NM + '.Connection.Active', {'Connection': dbus.ObjectPath(conn)}, [])
dbus.Interface(dev_obj, PROPS).Set(NM + '.Device', 'ActiveConnection', dbus.ObjectPath(active))
