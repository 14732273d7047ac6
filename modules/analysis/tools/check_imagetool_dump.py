#!/usr/bin/env python3
"""trelvis-imagetool dump on a metadata folder whose files are written here byte by byte."""
import os
import subprocess
import sys
import tempfile


def sleb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if (value == 0 and not byte & 0x40) or (value == -1 and byte & 0x40):
            out.append(byte)
            return bytes(out)
        out.append(byte | 0x80)


def string(text):
    raw = text.encode()
    return sleb(len(raw)) + raw


def as_signed(value):
    return value - (1 << 64) if value >= 1 << 63 else value


def functions_bin():
    out = bytearray([2])
    out += sleb(2) + sleb(as_signed(0xDEADBEEF00000000)) + sleb(0) + string("aarch64-unknown-linux-gnu") + string("")
    out += sleb(0) + sleb(4096) + bytes([1, 1])
    # Kernel-address function: an A64 region with two detailed runs, with aliases and a line.
    out += sleb(0x100) + sleb(as_signed(0xFFFF800010001000)) + sleb(8) + sleb(16)
    out += string("_Z1fv") + string("f()") + sleb(1) + string('q"uote') + string("")
    out += bytes([1]) + sleb(1) + sleb(12)
    out += bytes(8)
    out += sleb(8) + bytes([3])
    out += bytes([0]) + sleb(4) + sleb(1) + sleb(12) + sleb(0) + bytes([4]) + sleb(31) + sleb(0) + bytes([1, 1])
    out += bytes([0]) + sleb(4) + sleb(2) + sleb(30) + sleb(5) + bytes([4]) + sleb(31) + sleb(16)
    out += bytes([2]) + sleb(-16) + bytes([3]) + sleb(-8)
    # A function of a data region and a none region, each closed by one plain run.
    out += sleb(0x108) + sleb(as_signed(0xFFFF800010001008)) + sleb(6) + sleb(0) + string("g") + string("")
    out += sleb(0) + bytes([0]) + bytes(6)
    out += sleb(2) + bytes([1]) + bytes([1]) + sleb(2)
    out += sleb(4) + bytes([0]) + bytes([1]) + sleb(4)
    return bytes(out)


EXPECTED = """header architecture=aarch64 image_hash=0xdeadbeef00000000 debug_hash=0x0 triple="aarch64-unknown-linux-gnu" features="" member_offset=0 image_size=4096 kernel=1 read_debug_info=1
image path="/images/vmlinux" modified=1700000000
symbol uid=1 file_offset=0x100 address=0xffff800010001000 size=8 stack_frame_size=16 line="/src/a.c":12 name="_Z1fv" unmangled="f()"
  alias name="q\\"uote" unmangled=""
  region address=0xffff800010001000 family=a64 size=8
    run address=0xffff800010001000 size=4 line="/src/a.c":12 cfa=reg31+0 fp=same lr=same inline=-
    run address=0xffff800010001004 size=4 line="/src/b.h":30 cfa=reg31+16 fp=record(cfa-16) lr=at(cfa-8) inline="_Z6helperv"
symbol uid=2 file_offset=0x108 address=0xffff800010001008 size=6 stack_frame_size=0 line=- name="g" unmangled=""
  region address=0xffff800010001008 family=data size=2
    run address=0xffff800010001008 size=2 plain
  region address=0xffff80001000100a family=none size=4
    run address=0xffff80001000100a size=4 plain
"""

SOURCES = """<?xml version="1.0" encoding="UTF-8"?>
<sources version="1" path="/images/vmlinux" modified="1700000000">
    <source path="/src/a.c" uid="1"/>
    <source path="/src/b.h" uid="2"/>
</sources>
"""

INLINES = """<?xml version="1.0" encoding="UTF-8"?>
<inlines version="1">
    <inline uid="5" name="_Z6helperv" unmangled_name="helper()"/>
</inlines>
"""


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    tool = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        write(folder, "functions.bin", functions_bin())
        write(folder, "sources.xml", SOURCES)
        write(folder, "inlines.xml", INLINES)
        run = subprocess.run([tool, "dump", folder], capture_output=True, text=True)
        if run.returncode != 0 or run.stdout != EXPECTED:
            failures += 1
            print("dump differs (status %d):\n%s\nstderr: %s" % (run.returncode, run.stdout, run.stderr))

        # Version 3 is refused, and so is a file cut inside its last run.
        for what, data, text in [
            ("version 3", bytes([3]) + functions_bin()[1:], "Invalid version number"),
            ("cut file", functions_bin()[:-1], "chunk too short"),
        ]:
            write(folder, "functions.bin", data)
            run = subprocess.run([tool, "dump", folder], capture_output=True, text=True)
            if run.returncode != 1 or text not in run.stderr:
                failures += 1
                print("%s: status %d, stderr %r" % (what, run.returncode, run.stderr))
    print("%d passed, %d failed" % (3 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
