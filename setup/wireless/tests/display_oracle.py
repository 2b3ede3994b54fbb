#!/usr/bin/env python3
"""Reads names as hex lines; writes, as hex lines, how Python's UTF-8 decoder shows them with invalid
bytes as \\xhh, then the characters that change how a line reads (control characters, line and paragraph
separators, bidirectional embeddings, overrides, isolates and marks) as \\xhh or \\uhhhh; each line ends
with " 1" when the name is strict UTF-8 without NUL, " 0" otherwise."""
import sys
import unicodedata

BIDI_FORMATTING = {"LRE", "RLE", "PDF", "LRO", "RLO", "LRI", "RLI", "FSI", "PDI"}
MARKS = {"\u200e", "\u200f", "\u061c"}


def shown(ch):
    if (unicodedata.category(ch) in ("Cc", "Zl", "Zp") or unicodedata.bidirectional(ch) in BIDI_FORMATTING
            or ch in MARKS):
        return ("\\x%02x" if ord(ch) < 0x100 else "\\u%04x") % ord(ch)
    return ch


with open(sys.argv[1]) as src, open(sys.argv[2], "w") as dst:
    for line in src:
        raw = bytes.fromhex(line.strip())
        text = "".join(shown(ch) for ch in raw.decode("utf-8", "backslashreplace"))
        try:
            strict = "\0" not in raw.decode("utf-8")
        except UnicodeDecodeError:
            strict = False
        dst.write(text.encode("utf-8").hex() + (" 1" if strict else " 0") + "\n")
