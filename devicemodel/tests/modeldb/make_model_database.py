#!/usr/bin/env python3
"""Builds the model database the device-model tests read, with invented keys and the openssl command
line, and writes what the tests expect of it, worked out here from the same inputs.

Writes:
  <resources>/DMF/...      the framework's own table: file names and contents enciphered
  <tables>/Extra/...       a table of its own, for a registered location
  <settings>               the installation settings with the two keys
  <expected>/trees.txt     the merged trees, in the order of <expected>/models.txt
  <expected>/models.txt    "<table>\t<model>" lines, the order the driver is asked in
  <expected>/families.txt  the family list, in the order of the family folder
  <expected>/names.txt     "<plain step>\t<stored step>" for every step enciphered here
"""

import argparse
import os
import plistlib
import shutil
import subprocess
import xml.etree.ElementTree as ET

# Invented keys: nothing outside these tests uses them.
CONTENT_KEY = bytes.fromhex("5d1c9a4e7b22f0836a17c4e9b05d3f18")
NAME_KEY = bytes.fromhex("3b7e0c91a45d2f6e81c0b9477a3d5e1f0629c4b8e5a17d30")


def openssl(args, data):
    return subprocess.run(["openssl"] + args, input=data, stdout=subprocess.PIPE, check=True).stdout


def encipher_name_step(step):
    raw = openssl(["enc", "-des-ede3", "-K", NAME_KEY.hex(), "-nosalt"], step.lower().encode("utf-8"))
    return raw.hex().upper()


def encipher_contents(data):
    return openssl(["enc", "-rc4", "-K", CONTENT_KEY.hex(), "-nosalt", "-provider", "legacy", "-provider",
                    "default"], data)


# ---- the inputs ----
XML_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n'

VELA_BASE = XML_HEAD + """<ModelInfo>
  <Information>
    <VendorName>QV</VendorName>
    <UtilityName>QV Utility</UtilityName>
    <IconPath>vela-base.icns</IconPath>
  </Information>
  <DeviceClass name="printer">
    <FunctionalInterface name="config">
      <ServiceList>
        <Service name="ews"><ClassName>QVEWSConfig</ClassName></Service>
        <Service name="snmp"><ClassName>QVSNMPConfig</ClassName></Service>
      </ServiceList>
      <ConnectionList>
        <Connection type="ip"><Service name="ews"/><Service name="snmp"/></Connection>
      </ConnectionList>
    </FunctionalInterface>
  </DeviceClass>
  <Transport>
    <IOChannel name="USB"><Channel class="7" subclass="1" protocol="2"/></IOChannel>
  </Transport>
  <Options>
    <Option name="duplex" level="pro"><Mode>auto</Mode><Speed>20</Speed></Option>
    <Option name="duplex"><Mode>manual</Mode><Extra>yes</Extra></Option>
  </Options>
  <SupportedMedia><Media>Legal</Media></SupportedMedia>
</ModelInfo>
"""

VELA_FAMILY = XML_HEAD + """<ModelInfo>
  <Parent>ModelName/Vela Base</Parent>
  <Information>
    <Family>Vela</Family>
    <IconPath>vela.icns</IconPath>
  </Information>
  <DeviceClass name="scanner">
    <FunctionalInterface name="scan">
      <ServiceList><Service name="escl"><ClassName>QVESCLScan</ClassName></Service></ServiceList>
    </FunctionalInterface>
  </DeviceClass>
</ModelInfo>
"""

VELA_7 = XML_HEAD + """<!-- the override marks and an array that is extended -->
<ModelInfo>
  <Parent>FamilyName/vela</Parent>
  <Information><ModelId>V7</ModelId><ModelCodeName>VEL7</ModelCodeName></Information>
  <DeviceClass name="printer">
    <FunctionalInterface name="config" override="true">
      <ServiceList><Service name="ipp"><ClassName>QVIPPConfig</ClassName></Service></ServiceList>
      <ConnectionList><Connection type="ip"><Service name="ipp"/></Connection></ConnectionList>
    </FunctionalInterface>
    <FunctionalInterface name="status">
      <ServiceList><Service name="snmp"><ClassName>QVSNMPStatus</ClassName></Service></ServiceList>
    </FunctionalInterface>
  </DeviceClass>
  <Transport override="true">
    <IOChannel name="IP"><Channel port="9100" port-override="always"><IANAService>pdl-datastream</IANAService><DNS-SD>_pdl-datastream._tcp</DNS-SD></Channel></IOChannel>
  </Transport>
  <Options><Color>yes</Color></Options>
  <SupportedMedia><Media>A4</Media><Media>Letter</Media></SupportedMedia>
</ModelInfo>
"""

PLAIN_XML = XML_HEAD + "<ModelInfo><Information><ModelId>P1</ModelId></Information></ModelInfo>\n"

PRIVATE = {
    "ModelName/Default": ("plist", {
        "Information": {"VendorName": "QV", "UtilityName": "QV Utility", "IconPath": "default.icns"},
        "SupportedDeviceClasses": {"printer": True},
        "Limits": {"Copies": 99},
    }),
    "FamilyName/astra": ("plist", {
        "Parent": "ModelName/Default",
        "Information": {"Family": "Astra", "IconPath": "astra.icns", "ModelCodeName": "AST"},
        "Obsolete": "from the family",
        "Limits": {"Copies": 999, "Trays": {"Count": 2, "Names": ["Main", "Bypass"]}},
    }),
    "ModelName/Astra 200": ("plist", {
        "Parent": "FamilyName/astra",
        "removedKeys": ["Obsolete"],
        "Information": {"ModelId": "A200", "ModelCodeName": "AST200", "removedKeys": ["UtilityName"]},
        "Limits": {"Trays": {"Count": 3}},
    }),
    "ModelName/Vela Base": ("xml", VELA_BASE),
    "FamilyName/vela": ("xml", VELA_FAMILY),
    "ModelName/Vela 7": ("xml", VELA_7),
    "ModelName/Loop A": ("plist", {"Parent": "ModelName/Loop B", "Information": {"ModelId": "LA"}}),
    "ModelName/Loop B": ("plist", {"Parent": "ModelName/Loop A", "Information": {"ModelId": "LB"},
                                   "OnlyB": "b"}),
    "ModelName/Plain 1": ("clear", PLAIN_XML),
    "ModelName/Garbled": ("raw", b"neither a property list nor XML"),
}

# Entries of the family folder that are no family: not hexadecimal text, and hexadecimal text that
# does not decipher.
FAMILY_FOLDER_JUNK = ["not-hex-at-all", "00112233445566778899AABBCCDDEEFF"]

EXTRA = {
    "Default": ("plist", {"Information": {"VendorName": "QV Extra"}, "Origin": "extra default"}),
    "Astra 200": ("plist", {"Parent": "Default", "Information": {"ModelId": "EXTRA-A200"}}),
}

# What the driver is asked, in order: "private" is the framework's own private table.
MODELS = [
    ("private", "QV Astra 200 (USB)_BT"),
    ("private", "Astra 300"),
    ("private", "Nomad"),
    ("private", "Vela 7"),
    ("private", "Vela 9"),
    ("private", "Vela Base"),
    ("private", "Loop A"),
    ("private", "Loop B"),
    ("private", "Plain 1"),
    ("private", "Garbled"),
    ("Extra", "QV Astra 200"),
    ("Extra", "Nomad"),
]


# ---- the rules written out again ----
def normalise(model):
    low = model.lower()
    i = low.find("qv ")
    if i >= 0:
        model = model[:i] + model[i + 3:]
    for cut in (" (", "_bt"):
        i = model.lower().find(cut)
        if i >= 0:
            model = model[:i]
    return model


def merge_plist(mine, parent):
    for k, v in parent.items():
        if k not in mine:
            mine[k] = v
        elif isinstance(mine[k], dict) and isinstance(v, dict):
            merged = dict(mine[k])
            merge_plist(merged, v)
            mine[k] = merged
    for k in list(mine.get("removedKeys", [])):
        mine.pop(k, None)
    mine.pop("removedKeys", None)


class Element:
    def __init__(self, node):
        self.name = node.tag
        self.attrs = dict(node.attrib)
        self.text = node.text if node.text and node.text.strip() and len(node) == 0 else None
        self.children = [Element(c) for c in node]


def ident(name, attrs):
    return name + "".join(k + v for k, v in sorted(attrs.items(), key=lambda kv: kv[0].lower()))


def eid(e):
    return ident(e.name, e.attrs)


def is_leaf(e):
    return not e.children


def is_matrix(e):
    return not is_leaf(e) and len({eid(c) for c in e.children}) == len(e.children)


def override(e):
    return e.attrs.get("override") == "true"


def find(a, name, attrs):
    same = [c for c in a.children if eid(c) == ident(name, attrs)]
    if same:
        return same[-1]  # a later child of the same identifier takes the place of an earlier one
    for c in a.children:
        if c.name == name and all(c.attrs.get(k) == v for k, v in attrs.items()):
            return c
    return None


def own_match(own, c):
    same = [o for o in own if eid(o) == eid(c)]
    if same:
        return same[-1]
    for o in own:
        if o.name == c.name and all(o.attrs.get(k) == v for k, v in c.attrs.items()):
            return o
    return None


def add_all(to, frm):
    if not override(to):
        to.children.extend(frm.children)


def merge_xml(a, b):
    if override(a):
        return
    own = list(a.children)
    added = set()
    for c in b.children:
        f = find(a, c.name, c.attrs)
        if f is not None and id(f) in added:
            f = own_match(own, c)  # a parent's element is never merged into
        if f is None:
            a.children.append(c)
            added.add(id(c))
        elif is_leaf(c):
            pass
        elif not is_matrix(f) or not is_matrix(c):
            add_all(f, c)
        else:
            merge_xml(f, c)


class Table:
    def __init__(self, files, families=()):
        self.files = files
        self.families = list(families)
        self.trees = {}  # built once, as the framework keeps files in use
        self.building = []

    def tree(self, name):
        if name in self.trees:
            return self.trees[name]
        kind, content = self.files.get(name, (None, None))
        if kind not in ("plist", "xml"):
            return None  # missing, stored in the clear, or of no known format: the next candidate
        self.building.append(name)
        if kind == "plist":
            mine = plistlib.loads(plistlib.dumps(content))
            parent = mine.get("Parent")
            if isinstance(parent, str) and parent in self.files and parent not in self.building:
                p = self.tree(parent)
                if p is not None and isinstance(p[1], dict):
                    merge_plist(mine, p[1])
            result = ("plist", mine)
        else:
            root = Element(ET.fromstring(content.encode("utf-8")))
            parent_node = next((c for c in root.children if c.name == "Parent"), None)
            parent = parent_node.text if parent_node is not None else None
            if parent and parent in self.files and parent not in self.building:
                p = self.tree(parent)
                if p is not None and p[0] == "xml":
                    if not is_matrix(p[1]) or not is_matrix(root):
                        add_all(root, p[1])
                    else:
                        merge_xml(root, p[1])
            result = ("xml", root)
        self.building.pop()
        self.trees[name] = result
        return result

    def family_of(self, model):
        for f in self.families:
            if f.lower() in model.lower():
                return f
        return None

    def lookup(self, model, private):
        n = normalise(model)
        if private:
            family = self.family_of(n)
            candidates = ["ModelName/" + n] + (["FamilyName/" + family] if family else []) + ["ModelName/Default"]
        else:
            candidates = [n, "Default", "ModelName/" + n, "ModelName/Default"]
        for c in candidates:
            t = self.tree(c)
            if t is not None:
                return t
        return None


def print_plist(name, value, depth, out):
    label = "  " * depth + (name if name is not None else "-")
    if isinstance(value, dict):
        out.append(label)
        for k in sorted(value):
            print_plist(k, value[k], depth + 1, out)
    elif isinstance(value, list):
        out.append(label)
        for v in value:
            print_plist(None, v, depth + 1, out)
    elif isinstance(value, bool):
        out.append(label + " = " + ("true" if value else "false"))
    elif isinstance(value, int):
        out.append(label + " = " + str(value))
    else:
        out.append(label + ' = "' + str(value) + '"')


def print_xml(e, depth, out):
    line = "  " * depth + e.name
    if e.attrs:
        line += " [" + " ".join('%s="%s"' % (k, e.attrs[k]) for k in sorted(e.attrs)) + "]"
    if is_leaf(e) and e.text is not None:
        line += ' = "' + e.text + '"'
    out.append(line)
    for c in e.children:
        print_xml(c, depth + 1, out)


# ---- writing ----
def write_table(folder, files, names):
    for plain, (kind, content) in files.items():
        steps = [s for s in plain.split("/") if s]
        stored = []
        for s in steps:
            if s.lower() not in names:
                names[s.lower()] = encipher_name_step(s)
            stored.append(names[s.lower()])
        path = os.path.join(folder, *stored)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "plist":
            data = encipher_contents(plistlib.dumps(content, fmt=plistlib.FMT_XML))
        elif kind == "xml":
            data = encipher_contents(content.encode("utf-8"))
        elif kind == "clear":
            data = content.encode("utf-8")
        else:
            data = encipher_contents(content)
        with open(path, "wb") as f:
            f.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--resources", required=True)
    ap.add_argument("--tables", required=True)
    ap.add_argument("--settings", required=True)
    ap.add_argument("--expected", required=True)
    a = ap.parse_args()

    for d in (os.path.join(a.resources, "DMF"), os.path.join(a.tables, "Extra"), a.expected):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    names = {}
    write_table(os.path.join(a.resources, "DMF"), PRIVATE, names)
    write_table(os.path.join(a.tables, "Extra"), EXTRA, names)
    family_folder = os.path.join(a.resources, "DMF", names["familyname"])
    for junk in FAMILY_FOLDER_JUNK:
        open(os.path.join(family_folder, junk), "wb").close()

    # The family list is the family folder's entries in name order, deciphered.
    stored_families = {names[p.split("/")[1].lower()]: p.split("/")[1].lower()
                       for p in PRIVATE if p.startswith("FamilyName/")}
    families = [stored_families[s] for s in sorted(stored_families)]

    os.makedirs(os.path.dirname(a.settings), exist_ok=True)
    settings = {}
    if os.path.exists(a.settings):
        with open(a.settings, "rb") as f:
            try:
                settings = plistlib.load(f)
            except Exception:
                settings = {}
    settings.update({"kDMKey": CONTENT_KEY, "kDM3DESKey": NAME_KEY})
    settings.setdefault("DMMockPlugInsEnabled", False)
    with open(a.settings + ".new", "wb") as f:
        plistlib.dump(settings, f, fmt=plistlib.FMT_XML)
    os.replace(a.settings + ".new", a.settings)

    tables = {"private": Table(PRIVATE, families), "Extra": Table(EXTRA)}
    out = []
    for table, model in MODELS:
        out.append("== " + table + " " + model)
        t = tables[table].lookup(model, table == "private")
        if t is None:
            out.append("(none)")
        elif t[0] == "plist":
            print_plist(None, t[1], 0, out)
        else:
            print_xml(t[1], 0, out)
    with open(os.path.join(a.expected, "trees.txt"), "w") as f:
        f.write("\n".join(out) + "\n")
    with open(os.path.join(a.expected, "models.txt"), "w") as f:
        f.write("".join("%s\t%s\n" % m for m in MODELS))
    with open(os.path.join(a.expected, "families.txt"), "w") as f:
        f.write("".join(fam + "\n" for fam in families))
    with open(os.path.join(a.expected, "names.txt"), "w") as f:
        f.write("".join("%s\t%s\n" % (k, v) for k, v in sorted(names.items())))


if __name__ == "__main__":
    main()
