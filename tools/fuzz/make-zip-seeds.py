#!/usr/bin/env python3
"""Writes the seed archives of the ZIP extraction's fuzz target into the given folder.

Usage: make-zip-seeds.py OUTPUT_FOLDER"""
import io
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tool_files import output_folder, write_output_file  # noqa: E402
from tool_usage import arguments  # noqa: E402


def archive(entries, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name) if isinstance(name, str) else name
            info.compress_type = compression
            z.writestr(info, data)
    return out.getvalue()


def with_raw_names(data, replacements):
    # Names stored as raw bytes without the UTF-8 flag: written as ASCII stand-ins of the same
    # length, then patched in the local and the central headers.
    for stand_in, raw in replacements:
        assert len(stand_in) == len(raw)
        data = data.replace(stand_in, raw)
    return data


def main(folder):
    output_folder(folder)
    seeds = {
        "stored.zip": archive([("a.txt", b"stored data")], zipfile.ZIP_STORED),
        "deflated.zip": archive([("b.txt", b"deflated " * 40)]),
        "folders.zip": archive([("dir/", b""), ("dir/sub/c.txt", b"c"), ("d\\e.txt", b"e")]),
        "hostile.zip": archive([("../up.txt", b"x"), ("/abs.txt", b"x"), ("C:/drive.txt", b"x"),
                                ("ok.txt", b"ok")]),
        "sjis-name.zip": with_raw_names(archive([("QQ.txt", b"s"), ("RR", b"t")]),
                                        [(b"QQ.txt", b"\x95\x5c.txt"), (b"RR", b"\x95\x5c")]),
        "utf8-name.zip": archive([("\u8868/\u8868.txt", b"u")]),
        "empty.zip": archive([]),
    }
    seeds["truncated.zip"] = seeds["deflated.zip"][:60]
    for name, data in seeds.items():
        write_output_file(os.path.join(folder, name), data)



if __name__ == "__main__":
    main(arguments(1, __doc__)[0])
