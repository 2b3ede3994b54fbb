#!/usr/bin/env python3
"""Reads names as hex lines; writes, as hex lines, how Python's UTF-8 decoder shows them with
invalid bytes as \\xhh (NUL likewise)."""
import sys

with open(sys.argv[1]) as src, open(sys.argv[2], "w") as dst:
    for line in src:
        text = bytes.fromhex(line.strip()).decode("utf-8", "backslashreplace").replace("\0", "\\x00")
        dst.write(text.encode("utf-8").hex() + "\n")
