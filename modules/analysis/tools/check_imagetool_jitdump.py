#!/usr/bin/env python3
"""trelvis-imagetool jitdump on a dump that node writes here, against a decoder of the published
jitdump format written below. Usage: check_imagetool_jitdump.py TOOL"""
import glob
import os
import struct
import subprocess
import sys
import tempfile

SCRIPT = "function f(n){let s=0;for(let i=0;i<n;i++){s+=i*i%7;}return s;}" \
         "let t=0;for(let k=0;k<2000;k++){t+=f(k);}console.log(t>0);"


def decode(data, code, pending):
    """Adds the file's records to code[pid][timestamp][address] as the format and parser rules say."""
    magic = struct.unpack_from("<I", data, 0)[0]
    order = "<" if magic == 0x4A695444 else ">"
    pos = 40
    while pos + 16 <= len(data):
        rid, size, stamp = struct.unpack_from(order + "IIQ", data, pos)
        if size < 16 or size - 16 > len(data) - pos - 16:
            break
        body = data[pos + 16:pos + size]
        if rid == 0:
            pid, tid, vma, addr, csize, index = struct.unpack_from(order + "IIQQQQ", body, 0)
            end = body.index(b"\0", 40)
            record = {"addr": addr, "size": csize, "index": index, "name": body[40:end].decode("latin-1"),
                      "time": stamp, "debug": len(pending.pop(addr, []))}
            code.setdefault(pid, {}).setdefault(stamp, {}).setdefault(addr, record)
        elif rid == 1:
            pid, tid, vma, old, new, csize, index = struct.unpack_from(order + "IIQQQQQ", body, 0)
            found = find(code, pid, stamp, old)
            moved = dict(found, addr=new, size=csize, index=index, time=stamp)
            code.setdefault(pid, {}).setdefault(stamp, {})[new] = moved
        elif rid == 2:
            addr, count = struct.unpack_from(order + "QQ", body, 0)
            at, entries = 16, []
            for _ in range(count):
                end = body.index(b"\0", at + 16)
                entries.append(body[at:end])
                at = end + 1
            pending[addr] = entries
        elif rid == 3:
            break
        pos += size


def find(code, pid, time, address):
    for stamp in sorted((s for s in code.get(pid, {}) if s <= time), reverse=True):
        starts = [a for a in code[pid][stamp] if a <= address]
        if starts:
            record = code[pid][stamp][max(starts)]
            if address < record["addr"] + record["size"]:
                return record
    return None


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["node", "--perf-prof", "--interpreted-frames-native-stack", "-e", SCRIPT], cwd=work,
                       check=True, stdout=subprocess.DEVNULL)
        dumps = sorted(glob.glob(os.path.join(work, "jit-*.dump")))
        if not dumps:
            print("node wrote no jitdump")
            return 1
        code, pending = {}, {}
        for dump in dumps:
            with open(dump, "rb") as f:
                decode(f.read(), code, pending)
        lines = []
        lookups = []
        for pid in sorted(code):
            lines.append("pid %d" % pid)
            for stamp in sorted(code[pid]):
                lines.append("  time %d" % stamp)
                for addr in sorted(code[pid][stamp]):
                    r = code[pid][stamp][addr]
                    lines.append("    0x%x size %d index %d debug %d name %s" % (addr, r["size"], r["index"], r["debug"], r["name"]))
                    if len(lookups) < 200:
                        lookups.append((pid, stamp, addr + r["size"] // 2))
                        lookups.append((pid, stamp - 1, addr))
                        lookups.append((pid, stamp, addr + r["size"]))
        args = [tool, "jitdump"] + dumps
        for pid, time, address in lookups:
            args += ["--find", str(pid), str(time), str(address)]
            r = find(code, pid, time, address)
            answer = "none" if r is None else "0x%x time %d name %s" % (r["addr"], r["time"], r["name"])
            lines.append("find %d %d 0x%x: %s" % (pid, time, address, answer))
        result = subprocess.run(args, capture_output=True)
        expected = "\n".join(lines) + "\n"
        actual = result.stdout.decode("latin-1")
        if result.returncode != 0 or actual != expected:
            print("exit", result.returncode, result.stderr.decode("latin-1"))
            for a, e in zip(actual.splitlines(), expected.splitlines()):
                if a != e:
                    print("got      ", a)
                    print("expected ", e)
                    break
            print("lines: got", len(actual.splitlines()), "expected", len(expected.splitlines()))
            return 1
        print("1 passed, 0 failed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
