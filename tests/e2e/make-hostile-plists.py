#!/usr/bin/env python3
"""Writes the hostile property lists into a folder, with a manifest of what a reader must make of
each: "error" (refused with an error) or the one value of the top array, held exactly.

    make-hostile-plists.py FOLDER

The manifest ("manifest.txt") has one line a document: NAME TAB FILE TAB EXPECTED, where EXPECTED is
"error", "string HEX-UTF8", "integer N" or "date SECONDS-SINCE-2001". Binary lists are made by
python3's plistlib where it can write them, else laid out here from the format's description.
"""

import datetime
import os
import plistlib
import struct
import sys

XML_HEAD = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
            b'<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
            b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
            b'<plist version="1.0">\n')
XML_TAIL = b'</plist>\n'
EPOCH = datetime.datetime(2001, 1, 1)
FOUR_MB = 4 << 20


def xml(body):
    return XML_HEAD + body + XML_TAIL


def needed(n):
    return 1 if n < 1 << 8 else 2 if n < 1 << 16 else 4 if n < 1 << 32 else 8


def bplist(objects, root=0):
    """A binary list of already encoded objects; each is a function of the reference size."""
    ref = needed(len(objects))
    body = bytearray(b'bplist00')
    offsets = []
    for make in objects:
        offsets.append(len(body))
        body += make(ref)
    table = len(body)
    size = needed(table)
    for at in offsets:
        body += at.to_bytes(size, 'big')
    body += bytes(6) + bytes([size, ref]) + struct.pack('>QQQ', len(objects), root, table)
    return bytes(body)


def array_of(refs):
    def make(ref):
        n = len(refs)
        head = bytes([0xA0 | n]) if n < 15 else bytes([0xAF, 0x10]) + bytes([n])
        return head + b''.join(r.to_bytes(ref, 'big') for r in refs)
    return make


def nested(levels):
    """levels arrays, each holding the next; the last is empty."""
    ref = needed(levels)
    objects = [bytes([0xA1]) + (i + 1).to_bytes(ref, 'big') for i in range(levels - 1)] + [b'\xa0']
    return bplist([lambda r, o=o: o for o in objects])


def chain(links):
    """A chain of arrays [i, next]: object 2k is the link, 2k+1 its number."""
    ref = needed(2 * links)
    objects = []
    for k in range(links):
        if k == links - 1:
            objects.append(bytes([0xA1]) + (2 * k + 1).to_bytes(ref, 'big'))
        else:
            objects.append(bytes([0xA2]) + (2 * k + 1).to_bytes(ref, 'big') + (2 * k + 2).to_bytes(ref, 'big'))
        objects.append(bytes([0x12]) + (k & 0xffffffff).to_bytes(4, 'big'))
    return bplist([lambda r, o=o: o for o in objects])


def chain_size(links):
    ref = needed(2 * links)
    table = 8 + (links - 1) * (1 + 2 * ref) + (1 + ref) + 5 * links
    return table + 2 * links * needed(table) + 32


def chain_of_size(limit):
    """The longest chain that fits limit bytes."""
    low, high = 1, limit
    while low < high:
        mid = (low + high + 1) // 2
        low, high = (mid, high) if chain_size(mid) <= limit else (low, mid - 1)
    data = chain(low)
    assert len(data) == chain_size(low) <= limit
    return data


def seconds(d):
    return int((d - EPOCH).total_seconds())


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    docs = []

    def add(name, data, expected):
        path = os.path.join(folder, name + ('.bplist' if data[:6] == b'bplist' else '.plist'))
        with open(path, 'wb') as f:
            f.write(data)
        docs.append((name, os.path.basename(path), expected))

    # NUL in a string and in a key; a string without its characters.
    add('xml-nul-string', xml(b'<array>\n\t<string>a\x00b</string>\n</array>\n'), 'error')
    add('xml-nul-reference', xml(b'<array>\n\t<string>a&#0;b</string>\n</array>\n'), 'error')
    add('xml-nul-key', xml(b'<dict>\n\t<key>a\x00b</key>\n\t<string>v</string>\n'
                           b'\t<key>a</key>\n\t<string>w</string>\n</dict>\n'), 'error')
    add('xml-empty-string', xml(b'<array>\n\t<string/>\n</array>\n'), 'string ')
    add('bin-nul-string', plistlib.dumps(['a\x00b'], fmt=plistlib.FMT_BINARY), 'error')
    add('bin-nul-utf16-string', plistlib.dumps(['\u00e9\x00'], fmt=plistlib.FMT_BINARY), 'error')
    add('bin-nul-key', plistlib.dumps({'a\x00b': 'v', 'a': 'w'}, fmt=plistlib.FMT_BINARY), 'error')
    # An array whose string claims 100 characters where the object area ends after its marker.
    add('bin-dataless-string', bplist([array_of([1]), lambda ref: bytes([0x5F, 0x10, 100])]), 'error')

    # Nesting far beyond any reader's limit, in both formats.
    for levels, label in ((10**5, '1e5'), (10**6, '1e6'), (279000, '4mb')):
        add('xml-nest-' + label, xml(b'<array>' * levels + b'</array>' * levels + b'\n'), 'error')
    for levels, label in ((10**5, '1e5'), (10**6, '1e6')):
        add('bin-nest-' + label, nested(levels), 'error')
    for links, label in ((10**4, '1e4'), (10**5, '1e5')):
        add('bin-chain-' + label, chain(links), 'error')
    add('bin-chain-4mb', chain_of_size(FOUR_MB), 'error')

    # Dates before and after what 32-bit seconds from 2001 hold, and between.
    for year, when in ((1900, datetime.datetime(1900, 1, 1)),
                       (2069, datetime.datetime(2069, 1, 20, 3, 14, 8)),
                       (2080, datetime.datetime(2080, 6, 30, 12, 0, 0))):
        expected = 'date %d' % seconds(when)
        add('xml-date-%d' % year, plistlib.dumps([when], fmt=plistlib.FMT_XML), expected)
        add('bin-date-%d' % year, plistlib.dumps([when], fmt=plistlib.FMT_BINARY), expected)

    # Integers at and past the signed 64-bit range.
    for label, n in (('2p63m1', 2**63 - 1), ('2p63', 2**63), ('2p64m1', 2**64 - 1)):
        expected = 'integer %d' % n if n < 2**63 else 'error'
        add('xml-int-' + label, plistlib.dumps([n], fmt=plistlib.FMT_XML), expected)
        add('bin-int-' + label, plistlib.dumps([n], fmt=plistlib.FMT_BINARY), expected)

    # Cut short, empty, and a length field of 1 GB.
    whole = plistlib.dumps({'ScanActionParameters': {'name': 'x' * 40}, 'n': [1, 2, 3]},
                           fmt=plistlib.FMT_XML)
    add('xml-truncated', whole[:len(whole) // 2], 'error')
    whole = plistlib.dumps({'ScanActionParameters': {'name': 'x' * 40}, 'n': [1, 2, 3]},
                           fmt=plistlib.FMT_BINARY)
    add('bin-truncated', whole[:len(whole) - 20], 'error')
    add('empty', b'', 'error')
    add('bin-1gb-length', bplist([array_of([1]),
                                  lambda ref: bytes([0x4F, 0x12]) + (1 << 30).to_bytes(4, 'big') + b'\0' * 16]),
        'error')

    with open(os.path.join(folder, 'manifest.txt'), 'w') as f:
        for name, path, expected in docs:
            if expected.startswith('string '):
                expected = 'string ' + expected[7:].encode().hex()
            f.write('%s\t%s\t%s\n' % (name, path, expected))


if __name__ == '__main__':
    main()
