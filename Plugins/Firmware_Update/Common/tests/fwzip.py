#!/usr/bin/env python3
"""Makes zip archives for the firmware tests with Python's zipfile, which writes names as given:

    fwzip.py ARCHIVE ENTRY...

ENTRY is one of
    tree:DIR               the folder DIR with everything in it, under its own name (modes kept)
    file:NAME=PATH         the file at PATH as NAME (NAME may be "../x" or "/x")
    text:NAME=TEXT         a file NAME holding TEXT
    link:NAME=TARGET       a symbolic link NAME pointing at TARGET
    dir:NAME               a folder entry NAME
    many:PREFIX=N          N small files PREFIX0 ... PREFIX<N-1>
"""
import os
import stat
import sys
import zipfile


def add_file(z, name, data, mode=0o644):
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)


def main():
    archive, entries = sys.argv[1], sys.argv[2:]
    with zipfile.ZipFile(archive, "w") as z:
        for entry in entries:
            kind, _, rest = entry.partition(":")
            if kind == "tree":
                top = os.path.dirname(os.path.abspath(rest))
                for folder, dirs, files in os.walk(rest):
                    dirs.sort()
                    for f in sorted(files):
                        path = os.path.join(folder, f)
                        with open(path, "rb") as data:
                            add_file(z, os.path.relpath(path, top), data.read(), os.stat(path).st_mode & 0o7777)
            elif kind == "file":
                name, _, path = rest.partition("=")
                with open(path, "rb") as data:
                    add_file(z, name, data.read())
            elif kind == "text":
                name, _, text = rest.partition("=")
                add_file(z, name, text.encode())
            elif kind == "link":
                name, _, target = rest.partition("=")
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(info, target)
            elif kind == "dir":
                info = zipfile.ZipInfo(rest.rstrip("/") + "/", date_time=(2020, 1, 1, 0, 0, 0))
                info.create_system = 3
                info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
                z.writestr(info, b"")
            elif kind == "many":
                prefix, _, count = rest.partition("=")
                for i in range(int(count)):
                    add_file(z, "%s%d" % (prefix, i), b"x")
            else:
                sys.exit("unknown entry " + entry)


if __name__ == "__main__":
    main()
