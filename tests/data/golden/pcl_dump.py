#!/usr/bin/env python3
"""Lists a PCL/PJL byte stream one command a line, for reading a golden file by hand.

PCL escapes are ESC, a parameterised character (0x21-0x2F), a group character (0x60-0x7E), then
values each ended by a parameter character (lower case continues the command, upper case ends it).
A value before W or V is a count of data bytes that follow; Y counts rows, nothing follows.
Bytes outside escapes (PJL lines, form feeds) are shown as text.
"""
import sys


def dump(data):
    i = 0
    n = len(data)
    while i < n:
        if data[i] != 0x1B:
            j = data.find(b"\x1b", i)
            j = n if j < 0 else j
            print("text  %r" % data[i:j])
            i = j
            continue
        if i + 1 < n and data[i + 1] == ord("E"):
            print("ESC E  (reset)")
            i += 2
            continue
        if data[i + 1:i + 9] == b"%-12345X":
            print("ESC %-12345X  (UEL)")
            i += 9
            continue
        prefix = chr(data[i + 1]) + chr(data[i + 2])
        i += 3
        parts = []
        while i < n:
            j = i
            while j < n and (chr(data[j]) in "+-.0123456789"):
                j += 1
            value = data[i:j].decode() or "0"
            term = chr(data[j])
            i = j + 1
            payload = b""
            if term in "WwVv" and not prefix.startswith("%"):
                count = int(float(value))
                payload = data[i:i + count]
                i += count
            parts.append("%s%s%s" % (value, term, (" [%d bytes: %s]" % (len(payload), payload.hex(" "))) if payload else ""))
            if term.isupper():
                break
        print("ESC %s %s" % (prefix, " ".join(parts)))


if __name__ == "__main__":
    dump(open(sys.argv[1], "rb").read())
