'''python3-dbusmock's NetworkManager with Wi-Fi that behaves as the tests need.

AddTemplate loads it into a mock started with the stock "networkmanager" template (its objects are
kept), or it loads the stock template itself first; Reset brings it back. LoadWiFiWorld (JSON) then
makes the world of one test:

  {"radio": true,
   "accessPoints": [{"name": "home", "ssid": "Home", "bssid": "00:11:22:33:44:01", "frequency": 2437,
                     "strength": 70, "flags": 1, "wpa": 0, "rsn": 392, "mode": 2,
                     "key": "the key the network takes", "appearsAtScan": 0, "refusals": 0,
                     "dhcpAddress": "10.1.2.3", "noIPv4": false,
                     "reach": [{"address": "127.1.2.3", "port": 8611, "to": "127.4.5.6", "toPort": 8611}]}],
   "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk", "psk": "...", "active": true}]}

Behaviour: RequestScan counts scans and moves LastScan; an access point with "appearsAtScan" n is in
range from the n-th scan on. ActivateConnection and AddAndActivateConnection join the profile's
network: a protected network refuses a profile without its key (the device fails with reason 7, no
secrets; an access point without "key" takes any profile), the first "refusals" joins fail with
reason 8 (the supplicant lost the link), a name not in range fails with reason 53; a join gives the
device an active connection with an IPv4 configuration (the profile's manual address, else the
access point's DHCP address; none for an access point with "noIPv4"). While a connection through an
access point with "reach" is active, each of its addresses accepts TCP connections and carries them
to the address "to" (a device that is reachable only on that network: loopback addresses only); each
connection accepted is announced by the signal Reached (the address) of the access point's object on
the Mock interface, in order with the MethodCalled signals. Device.Disconnect leaves the network. Profiles keep their secrets
(GetSettings leaves them out; GetSecrets gives them), Update and UpdateUnsaved replace a profile's
settings, Delete removes it and ends its active connection.
Every call is announced by dbusmock's MethodCalled signal, which the tests record.
'''

import ipaddress
import json
import socket
import threading
import time
import uuid

import dbus
import dbusmock
from dbusmock import MOCK_IFACE, mockobject
# The stock template's methods join the mock with this module's.
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 pylint: disable=wildcard-import,unused-wildcard-import
from dbusmock.templates import networkmanager as stock
from gi.repository import GLib

BUS_NAME = stock.BUS_NAME
MAIN_OBJ = stock.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MANAGER_OBJ = stock.MANAGER_OBJ
MANAGER_IFACE = stock.MANAGER_IFACE
SETTINGS_OBJ = stock.SETTINGS_OBJ
SETTINGS_IFACE = stock.SETTINGS_IFACE
DEVICE_IFACE = stock.DEVICE_IFACE
WIRELESS_IFACE = stock.WIRELESS_DEVICE_IFACE
AP_IFACE = stock.ACCESS_POINT_IFACE
CONN_IFACE = stock.CSETTINGS_IFACE
ACTIVE_IFACE = stock.ACTIVE_CONNECTION_IFACE
IP4_IFACE = 'org.freedesktop.NetworkManager.IP4Config'
DHCP4_IFACE = 'org.freedesktop.NetworkManager.DHCP4Config'
SECRET_KEYS = ('psk', 'wep-key0', 'wep-key1', 'wep-key2', 'wep-key3', 'password')

DISCONNECTED, ACTIVATED, FAILED = 30, 100, 120
REASON_NONE, REASON_NO_SECRETS, REASON_SUPPLICANT_DISCONNECT, REASON_USER, REASON_SSID_NOT_FOUND = 0, 7, 8, 39, 53
ACTIVE_ACTIVATED, ACTIVE_DEACTIVATED = 2, 4


def _objects():
    return mockobject.objects


# ---- devices reachable through an access point ----
# Listening sockets by access point path: [(socket, GLib source id)]. Kept on dbusmock's module: each
# AddTemplate loads this file anew, and a new world must still close the listeners of the last one.
if not hasattr(mockobject, 'qv_reaches'):
    mockobject.qv_reaches = {}
_REACHES = mockobject.qv_reaches


def _pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def _carry(client, to):
    try:
        peer = socket.create_connection(to, timeout=5)
        peer.settimeout(None)
    except OSError:
        client.close()
        return
    back = threading.Thread(target=_pipe, args=(peer, client), daemon=True)
    back.start()
    _pipe(client, peer)
    back.join()
    client.close()
    peer.close()


def _open_reaches(ap):
    ap_obj = dbusmock.get_object(ap)
    if ap in _REACHES or not getattr(ap_obj, 'reach', None):
        return
    opened = []
    for r in ap_obj.reach:
        address = r['address']
        if not ipaddress.ip_address(address).is_loopback or not ipaddress.ip_address(r['to']).is_loopback:
            continue  # the tests' devices live on loopback addresses only
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, int(r.get('port', 8611))))
        listener.listen(8)
        to = (r['to'], int(r.get('toPort', 8611)))

        def accepted(_fd, _condition, listener=listener, address=address, to=to):
            try:
                client, _ = listener.accept()
            except OSError:
                return True
            # Announced before a byte is carried: in order with the calls before and after it.
            ap_obj.EmitSignal(MOCK_IFACE, 'Reached', 's', [address])
            threading.Thread(target=_carry, args=(client, to), daemon=True).start()
            return True

        source = GLib.io_add_watch(listener.fileno(), GLib.PRIORITY_HIGH, GLib.IO_IN, accepted)
        opened.append((listener, source))
    _REACHES[ap] = opened


def _close_reaches(ap=None):
    for path in [ap] if ap is not None else list(_REACHES):
        for listener, source in _REACHES.pop(path, []):
            GLib.source_remove(source)
            listener.close()


def _new_path(prefix):
    n = 0
    while f'{prefix}/{n}' in _objects():
        n += 1
    return f'{prefix}/{n}'


def _set(path, iface, name, value):
    obj = dbusmock.get_object(path)
    obj.Set(iface, name, value)
    obj.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                   [iface, {name: value}, []])


def _device_state(dev, state, reason):
    obj = dbusmock.get_object(dev)
    old = obj.Get(DEVICE_IFACE, 'State')
    obj.Set(DEVICE_IFACE, 'State', dbus.UInt32(state))
    obj.Set(DEVICE_IFACE, 'StateReason', dbus.Struct((dbus.UInt32(state), dbus.UInt32(reason)), signature='uu'))
    obj.EmitSignal(DEVICE_IFACE, 'StateChanged', 'uuu', [dbus.UInt32(state), old, dbus.UInt32(reason)])


def _wifi_devices():
    return [p for p, o in _objects().items() if '/Devices/' in p and WIRELESS_IFACE in o.props]


def _secretless(settings):
    out = {}
    for name, setting in settings.items():
        out[name] = {k: v for k, v in setting.items() if k not in SECRET_KEYS}
    return out


def _end_active(active, reason):
    '''Ends an active connection: its devices leave the network.'''
    if active not in _objects():
        return
    obj = dbusmock.get_object(active)
    ap = str(obj.Get(ACTIVE_IFACE, 'SpecificObject'))
    if ap in _REACHES:
        _close_reaches(ap)
    for dev in obj.Get(ACTIVE_IFACE, 'Devices'):
        dev_obj = dbusmock.get_object(dev)
        if dev_obj.Get(DEVICE_IFACE, 'ActiveConnection') == active:
            dev_obj.Set(DEVICE_IFACE, 'ActiveConnection', dbus.ObjectPath('/'))
            dev_obj.Set(WIRELESS_IFACE, 'ActiveAccessPoint', dbus.ObjectPath('/'))
            _device_state(dev, DISCONNECTED, reason)
    manager = dbusmock.get_object(MANAGER_OBJ)
    actives = [a for a in manager.Get(MANAGER_IFACE, 'ActiveConnections') if a != active]
    _set(MANAGER_OBJ, MANAGER_IFACE, 'ActiveConnections', dbus.Array(actives, signature='o'))
    for config in ('Ip4Config', 'Dhcp4Config'):
        path = obj.Get(ACTIVE_IFACE, config)
        if path != '/' and path in _objects():
            dbusmock.get_object(MAIN_OBJ).RemoveObject(path)
    dbusmock.get_object(MAIN_OBJ).RemoveObject(active)


def _connection_methods(path):
    obj = dbusmock.get_object(path)

    def get_settings(self):
        return _secretless(self.settings)

    def get_secrets(self, name):
        setting = self.settings.get(name, {})
        return {name: {k: v for k, v in setting.items() if k in SECRET_KEYS}}

    def update(self, settings):
        # NetworkManager replaces every setting with those given.
        self.settings = {str(k): dict(v) for k, v in settings.items()}
        self.EmitSignal(CONN_IFACE, 'Updated', '', [])

    def delete(self):
        manager = dbusmock.get_object(MANAGER_OBJ)
        for active in list(manager.Get(MANAGER_IFACE, 'ActiveConnections')):
            if dbusmock.get_object(active).Get(ACTIVE_IFACE, 'Connection') == self.path_of_profile:
                _end_active(active, REASON_USER)
        settings_obj = dbusmock.get_object(SETTINGS_OBJ)
        remaining = [c for c in settings_obj.Get(SETTINGS_IFACE, 'Connections') if c != self.path_of_profile]
        settings_obj.Set(SETTINGS_IFACE, 'Connections', dbus.Array(remaining, signature='o'))
        settings_obj.EmitSignal(SETTINGS_IFACE, 'ConnectionRemoved', 'o', [self.path_of_profile])
        self.EmitSignal(CONN_IFACE, 'Removed', '', [])
        dbusmock.get_object(MAIN_OBJ).RemoveObject(self.path_of_profile)

    obj.path_of_profile = path
    obj.AddMethod(CONN_IFACE, 'GetSettings', '', 'a{sa{sv}}', get_settings)
    obj.AddMethod(CONN_IFACE, 'GetSecrets', 's', 'a{sa{sv}}', get_secrets)
    obj.AddMethod(CONN_IFACE, 'Update', 'a{sa{sv}}', '', update)
    obj.AddMethod(CONN_IFACE, 'UpdateUnsaved', 'a{sa{sv}}', '', update)
    obj.AddMethod(CONN_IFACE, 'Delete', '', '', delete)


def add_connection(settings, unsaved):
    settings = {str(k): dict(v) for k, v in settings.items()}
    settings.setdefault('connection', {})
    if 'uuid' not in settings['connection']:
        settings['connection']['uuid'] = str(uuid.uuid4())
    path = _new_path(SETTINGS_OBJ)
    dbusmock.get_object(MAIN_OBJ).AddObject(path, CONN_IFACE, {'Unsaved': dbus.Boolean(unsaved)}, [])
    obj = dbusmock.get_object(path)
    obj.settings = settings
    _connection_methods(path)
    settings_obj = dbusmock.get_object(SETTINGS_OBJ)
    connections = list(settings_obj.Get(SETTINGS_IFACE, 'Connections')) + [dbus.ObjectPath(path)]
    settings_obj.Set(SETTINGS_IFACE, 'Connections', dbus.Array(connections, signature='o'))
    settings_obj.EmitSignal(SETTINGS_IFACE, 'NewConnection', 'o', [path])
    return dbus.ObjectPath(path)


def _visible(dev):
    return [ap for ap in dbusmock.get_object(dev).all_access_points
            if dbusmock.get_object(ap).appears_at_scan <= dbusmock.get_object(dev).scans]


def _show_visible(dev):
    visible = _visible(dev)
    obj = dbusmock.get_object(dev)
    obj.access_points = visible
    obj.Set(WIRELESS_IFACE, 'AccessPoints', dbus.Array(visible, signature='o'))


def _profile_secret(settings):
    security = settings.get('802-11-wireless-security')
    if security is None:
        return None
    for k in ('psk', 'wep-key0', 'wep-key1', 'wep-key2', 'wep-key3'):
        if k in security:
            return str(security[k])
    return ''


def activate(manager, conn, dev, ap):
    conn, dev, ap = str(conn), str(dev), str(ap)
    if dev == '/':
        dev = _wifi_devices()[0]
    settings = dbusmock.get_object(conn).settings
    ssid = bytes(settings.get('802-11-wireless', {}).get('ssid', b''))
    visible = _visible(dev)
    target = ap if ap in visible else None
    if target is None:
        for candidate in visible:
            if bytes(dbusmock.get_object(candidate).Get(AP_IFACE, 'Ssid')) == ssid:
                target = candidate
                break
    dev_obj = dbusmock.get_object(dev)
    current = dev_obj.Get(DEVICE_IFACE, 'ActiveConnection')
    if current != '/':
        _end_active(current, REASON_USER)

    active = _new_path('/org/freedesktop/NetworkManager/ActiveConnection')
    conn_settings = settings.get('connection', {})
    dbusmock.get_object(MAIN_OBJ).AddObject(active, ACTIVE_IFACE, {
        'Connection': dbus.ObjectPath(conn),
        'Devices': dbus.Array([dbus.ObjectPath(dev)], signature='o'),
        'SpecificObject': dbus.ObjectPath(target or '/'),
        'Uuid': str(conn_settings.get('uuid', '')),
        'Id': str(conn_settings.get('id', '')),
        'Type': '802-11-wireless',
        'State': dbus.UInt32(1),
        'Default': False, 'Default6': False, 'Vpn': False,
        'Ip4Config': dbus.ObjectPath('/'), 'Ip6Config': dbus.ObjectPath('/'),
        'Dhcp4Config': dbus.ObjectPath('/'),
    }, [])

    reason = REASON_NONE
    if target is None:
        reason = REASON_SSID_NOT_FOUND
    else:
        ap_obj = dbusmock.get_object(target)
        protected = (ap_obj.Get(AP_IFACE, 'Flags') & 1) or ap_obj.Get(AP_IFACE, 'WpaFlags') or \
            ap_obj.Get(AP_IFACE, 'RsnFlags')
        # An access point without a key of the test's takes what the profile brings (802.1X).
        if protected and ap_obj.key is not None and _profile_secret(settings) != ap_obj.key:
            reason = REASON_NO_SECRETS
        elif ap_obj.refusals > 0:
            ap_obj.refusals -= 1
            reason = REASON_SUPPLICANT_DISCONNECT
    if reason != REASON_NONE:
        dbusmock.get_object(active).Set(ACTIVE_IFACE, 'State', dbus.UInt32(ACTIVE_DEACTIVATED))
        dev_obj.Set(DEVICE_IFACE, 'ActiveConnection', dbus.ObjectPath('/'))
        dev_obj.Set(WIRELESS_IFACE, 'ActiveAccessPoint', dbus.ObjectPath('/'))
        _device_state(dev, FAILED, reason)
        return dbus.ObjectPath(active)

    ipv4 = settings.get('ipv4', {})
    ap_obj = dbusmock.get_object(target)
    if ap_obj.no_ipv4:
        address, gateway, dhcp = None, '', None
    elif str(ipv4.get('method', 'auto')) == 'manual' and ipv4.get('address-data'):
        first = ipv4['address-data'][0]
        address = {'address': str(first['address']), 'prefix': dbus.UInt32(first['prefix'])}
        gateway = str(ipv4.get('gateway', ''))
        dhcp = None
    else:
        address = {'address': ap_obj.dhcp_address, 'prefix': dbus.UInt32(24)}
        gateway = ap_obj.dhcp_address.rsplit('.', 1)[0] + '.1'
        dhcp = _new_path('/org/freedesktop/NetworkManager/DHCP4Config')
        dbusmock.get_object(MAIN_OBJ).AddObject(dhcp, DHCP4_IFACE, {
            'Options': dbus.Dictionary({'ip_address': address['address']}, signature='sv')}, [])
    active_obj = dbusmock.get_object(active)
    if address is not None:
        ip4 = _new_path('/org/freedesktop/NetworkManager/IP4Config')
        dbusmock.get_object(MAIN_OBJ).AddObject(ip4, IP4_IFACE, {
            'AddressData': dbus.Array([dbus.Dictionary(address, signature='sv')], signature='a{sv}'),
            'Gateway': gateway}, [])
        active_obj.Set(ACTIVE_IFACE, 'Ip4Config', dbus.ObjectPath(ip4))
    if dhcp:
        active_obj.Set(ACTIVE_IFACE, 'Dhcp4Config', dbus.ObjectPath(dhcp))
    active_obj.Set(ACTIVE_IFACE, 'State', dbus.UInt32(ACTIVE_ACTIVATED))
    dev_obj.Set(DEVICE_IFACE, 'ActiveConnection', dbus.ObjectPath(active))
    dev_obj.Set(WIRELESS_IFACE, 'ActiveAccessPoint', dbus.ObjectPath(target))
    actives = list(manager.Get(MANAGER_IFACE, 'ActiveConnections')) + [dbus.ObjectPath(active)]
    _set(MANAGER_OBJ, MANAGER_IFACE, 'ActiveConnections', dbus.Array(actives, signature='o'))
    _device_state(dev, ACTIVATED, REASON_NONE)
    manager.EmitSignal(MANAGER_IFACE, 'StateChanged', 'u', [dbus.UInt32(70)])
    _open_reaches(target)
    return dbus.ObjectPath(active)


def add_and_activate(manager, settings, dev, ap):
    conn = add_connection(settings, False)
    return (conn, activate(manager, conn, dev, ap))


def deactivate(_manager, active):
    _end_active(str(active), REASON_USER)


def _device_methods(dev):
    obj = dbusmock.get_object(dev)
    obj.scans = 0
    obj.all_access_points = []

    def request_scan(self, _options):
        self.scans += 1
        self.Set(WIRELESS_IFACE, 'LastScan', dbus.Int64(int(time.monotonic() * 1000) + self.scans))
        _show_visible(self.path_of_device)

    def disconnect(self):
        active = self.Get(DEVICE_IFACE, 'ActiveConnection')
        if active == '/':
            raise dbus.exceptions.DBusException('This device is not active',
                                                name='org.freedesktop.NetworkManager.Device.NotActive')
        _end_active(active, REASON_USER)

    obj.path_of_device = dev
    obj.AddProperty(WIRELESS_IFACE, 'LastScan', dbus.Int64(-1))
    obj.AddProperty(WIRELESS_IFACE, 'ActiveAccessPoint', dbus.ObjectPath('/'))
    obj.AddMethod(WIRELESS_IFACE, 'RequestScan', 'a{sv}', '', request_scan)
    obj.AddMethod(WIRELESS_IFACE, 'GetAccessPoints', '', 'ao', lambda self: dbus.Array(self.access_points, signature='o'))
    obj.AddMethod(WIRELESS_IFACE, 'GetAllAccessPoints', '', 'ao',
                  lambda self: dbus.Array(self.access_points, signature='o'))
    obj.AddMethod(DEVICE_IFACE, 'Disconnect', '', '', disconnect)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def LoadWiFiWorld(self, spec_text):
    '''Makes one test's world (see the module's description); call after Reset.'''
    spec = json.loads(spec_text)
    _close_reaches()
    manager = dbusmock.get_object(MANAGER_OBJ)
    manager.Set(MANAGER_IFACE, 'WirelessEnabled', dbus.Boolean(spec.get('radio', True)))
    manager.Set(MANAGER_IFACE, 'WirelessHardwareEnabled', dbus.Boolean(spec.get('hardwareRadio', True)))
    if spec.get('noDevice'):
        return
    dev = self.AddWiFiDevice(spec.get('device', 'wlan0'), spec.get('device', 'wlan0'), DISCONNECTED)
    _device_methods(dev)
    dev_obj = dbusmock.get_object(dev)
    for n, ap in enumerate(spec.get('accessPoints', [])):
        path = f'/org/freedesktop/NetworkManager/AccessPoint/{ap.get("name", n)}'
        self.AddObject(path, AP_IFACE, {
            'Ssid': dbus.ByteArray(ap['ssid'].encode('utf-8')),
            'HwAddress': ap.get('bssid', f'00:11:22:33:44:{n:02x}'),
            'Flags': dbus.UInt32(ap.get('flags', 0)),
            'WpaFlags': dbus.UInt32(ap.get('wpa', 0)),
            'RsnFlags': dbus.UInt32(ap.get('rsn', 0)),
            'Frequency': dbus.UInt32(ap.get('frequency', 2437)),
            'MaxBitrate': dbus.UInt32(54000),
            'Mode': dbus.UInt32(ap.get('mode', 2)),
            'Strength': dbus.Byte(ap.get('strength', 70)),
            'LastSeen': dbus.Int32(1),
        }, [])
        ap_obj = dbusmock.get_object(path)
        ap_obj.key = ap.get('key')
        ap_obj.appears_at_scan = ap.get('appearsAtScan', 0)
        ap_obj.refusals = ap.get('refusals', 0)
        ap_obj.dhcp_address = ap.get('dhcpAddress', '10.0.0.23')
        ap_obj.no_ipv4 = bool(ap.get('noIPv4', False))
        ap_obj.reach = ap.get('reach', [])
        dev_obj.all_access_points.append(path)
    _show_visible(dev)
    for c in spec.get('connections', []):
        security = {}
        if c.get('keyMgmt'):
            security = {'key-mgmt': c['keyMgmt']}
            if 'psk' in c:
                security['psk'] = c['psk']
        settings = {'connection': {'id': c.get('name', c['ssid']), 'type': '802-11-wireless',
                                   'uuid': c.get('uuid', str(uuid.uuid4()))},
                    '802-11-wireless': {'ssid': dbus.ByteArray(c['ssid'].encode('utf-8')),
                                        'mode': 'infrastructure'},
                    'ipv4': {'method': 'auto'}}
        if security:
            settings['802-11-wireless-security'] = security
        conn = add_connection(settings, False)
        if c.get('active'):
            activate(manager, conn, dev, '/')


def load(mock, parameters):
    if MANAGER_OBJ not in _objects():
        stock.load(mock, parameters)
    manager = dbusmock.get_object(MANAGER_OBJ)
    manager.activate_connection = activate
    manager.add_and_activate_connection = add_and_activate
    manager.deactivate_connection = deactivate
    settings = dbusmock.get_object(SETTINGS_OBJ)
    settings.AddMethod(SETTINGS_IFACE, 'AddConnection', 'a{sa{sv}}', 'o', lambda self, s: add_connection(s, False))
    settings.AddMethod(SETTINGS_IFACE, 'AddConnectionUnsaved', 'a{sa{sv}}', 'o',
                       lambda self, s: add_connection(s, True))

    def by_uuid(self, wanted):
        for path in self.Get(SETTINGS_IFACE, 'Connections'):
            if str(dbusmock.get_object(path).settings['connection'].get('uuid')) == wanted:
                return dbus.ObjectPath(path)
        raise dbus.exceptions.DBusException(f'No connection with the UUID {wanted}',
                                            name='org.freedesktop.NetworkManager.Settings.InvalidConnection')

    settings.AddMethod(SETTINGS_IFACE, 'GetConnectionByUuid', 's', 'o', by_uuid)
