#!/usr/bin/env python3
"""Runs the device-table generator's metric-table mode on the data file and on broken copies of it:
the data file compiles, each broken copy stops with a message naming the fault.

Usage: check_metric_rows.py GENERATOR DATA_FILE WORK_DIR
"""

import os
import subprocess
import sys

WREN = '<counter-set name="QELTv8_Faldron_Wren" groups="base extended last-level scalable-vector atomics">'
NEWEST_GPU = '<gpu generation="6" name="Vosk-M710"'

# (what is wrong, replaced text, its replacement, expected message)
BROKEN = [
    ("a top-down metric without slots", WREN, WREN + '<metric name="retiring" variant="1"/>',
     "counter set 'QELTv8_Faldron_Wren' has the top-down metric 'retiring' but no slots"),
    ("a metric listed twice", WREN, WREN + '<metric name="cpi"/>',
     "counter set 'QELTv8_Faldron_Wren' lists the metric 'cpi' twice"),
    ("slots wider than 32 bits", WREN, WREN.replace('">', '" slots="4294967296">'),
     "'slots' of counter set 'QELTv8_Faldron_Wren' 4294967296 does not fit 32 bits"),
    ("a negative weight", WREN, WREN.replace('">', '" backend-weight="-1">'),
     "'backend-weight' of counter set 'QELTv8_Faldron_Wren' -1 does not fit 32 bits"),
    ("a variant in the name", WREN, WREN + '<metric name="branch_mpki_0"/>',
     "'branch_mpki_0' is no metric name (a variant goes in 'variant')"),
    ("a variant of two digits", WREN, WREN + '<metric name="ipx" variant="10"/>',
     "variant '10' of 'ipx' must be one digit"),
    ("an unknown element in a set", WREN, WREN + '<metrc name="cpi"/>',
     "counter set 'QELTv8_Faldron_Wren' holds an unknown element <metrc>"),
    ("a GPU generation above the newest family", NEWEST_GPU, NEWEST_GPU.replace('"6"', '"7"'),
     "GPU 'Vosk-M710' has generation 7, above 6"),
]


def run(generator, data, out):
    return subprocess.run([sys.executable, generator, "--metric-table", data, out], capture_output=True, text=True)


def main(argv):
    generator, data, work = argv[1:4]
    os.makedirs(work, exist_ok=True)
    text = open(data, encoding="utf-8").read()
    failures = []

    out = os.path.join(work, "rows.cpp")
    result = run(generator, data, out)
    if result.returncode != 0:
        failures.append(f"the data file: {result.stderr}")
    else:
        rows = [line for line in open(out, encoding="ascii") if "metric_table_entry_t{" in line]
        if not rows or '"QELT_Faldron-Finch_metric_branch_mpki", &metric_branch_mpki_1_props' not in rows[0]:
            failures.append(f"first row: {rows[:1]}")

    for what, old, new, message in BROKEN:
        if old not in text:
            failures.append(f"{what}: the data file no longer holds {old}")
            continue
        broken = os.path.join(work, "broken.xml")
        with open(broken, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))
        result = run(generator, broken, os.path.join(work, "broken.cpp"))
        if result.returncode != 1 or message not in result.stderr:
            failures.append(f"{what}: status {result.returncode}, {result.stderr.strip()!r}")

    for failure in failures:
        print(failure)
    print(f"{len(BROKEN) + 1 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
