#!/usr/bin/env python3
"""Runs every example command of the README's Usage section on a copy of the example capture.

An example command is a line that starts with "trelvis " inside a ```sh block between the
heading "## Usage" and the next "## " heading. Each command is run as printed, in a scratch
folder that holds a fresh copy of examples/capture (without what an earlier run left in it:
db/, report-new/, trelvis.lock), with "trelvis" replaced by the program given and every
"examples/capture" by the copy; the commands run in the README's order on the same copy, as a
reader would run them one after another. The output folder of a command (-o DIR) is removed
before it runs, so that its files are this command's own. A command must exit with status 0
and show what its options promise:
  - --print-results: the "[bt]: Hot functions" table (unless --no-backtrace), the "[spe]" table
    unless --no-spe, and no "[spe]" table with --no-spe;
  - --list-images: a "Capture depends on" line;
  - -o DIR (or --output DIR): functions-capture-bt.csv and callpaths-capture-bt.csv in DIR
    unless --no-backtrace, functions-capture-spe.csv and callpaths-capture-spe.csv unless
    --no-spe, and no SPE file with --no-spe;
  - --clean: the database generated again: a database is made first when the copy has none,
    and after the run db/state.xml is another file (inode or modification time) and a file
    left in db/ beforehand is gone;
  - against the first printing command without a filter or --use-inlines (the baseline): a filter
    (--pid, --tid, --between) shows fewer rows, but some, of the "[bt]" functions table, --use-inlines more
    (the inlined code's rows of their own); --bottom-up shows the one "system_wide" tree.
The commands that list options run against the example capture; a fault prints the command,
its status and the end of its output, and the script exits with status 1.

Usage: check_readme_examples.py TRELVIS SOURCE_ROOT
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

LEFT_BY_A_RUN = ("db", "report-new", "trelvis.lock")


def example_commands(readme_text):
    """The example command lines of the Usage section, in order."""
    commands = []
    in_usage = False
    in_sh = False
    for line in readme_text.splitlines():
        if line.startswith("## "):
            in_usage = line.strip() == "## Usage"
            continue
        if not in_usage:
            continue
        stripped = line.strip()
        if stripped.startswith("```"):
            in_sh = not in_sh and stripped == "```sh"
            continue
        if in_sh and stripped.startswith("trelvis "):
            commands.append(stripped)
    return commands


FILTERS = ("--pid", "--tid", "--between")


def bt_function_rows(output):
    """The number of rows of the "[bt]" functions table printed, or None without one."""
    lines = output.splitlines()
    if "[bt]: Hot functions" not in lines:
        return None
    start = lines.index("[bt]: Hot functions") + 2
    end = start
    while end < len(lines) and not lines[end].startswith("["):
        end += 1
    return end - start


def faults_of(arguments, status, output, scratch, capture, baseline, db_before=None):
    """What the run failed to show, as a list of texts; baseline is the row count of the first
    unfiltered printing run, or None, and db_before the db_snapshot taken before the run."""
    faults = []
    rows = bt_function_rows(output)
    if baseline is not None and rows is not None:
        if any(f in arguments for f in FILTERS) and not 0 < rows < baseline:
            faults.append(f"the filter leaves {rows} function rows, the unfiltered run shows {baseline}")
        if "--use-inlines" in arguments and not rows > baseline:
            faults.append(f"--use-inlines shows {rows} function rows, no more than the {baseline} without it")
    if "--bottom-up" in arguments and "--print-results" in arguments and "Thread UID # system_wide" not in output:
        faults.append("no system_wide tree with --bottom-up")
    if status != 0:
        faults.append(f"exit status {status}")
    if "--print-results" in arguments:
        if "--no-backtrace" not in arguments and "[bt]: Hot functions" not in output:
            faults.append("no [bt] functions table")
        if "--no-spe" in arguments and "[spe]" in output:
            faults.append("an [spe] table despite --no-spe")
        if "--no-spe" not in arguments and "[spe]: Hot functions" not in output:
            faults.append("no [spe] functions table")
    if "--list-images" in arguments and "Capture depends on" not in output:
        faults.append("no 'Capture depends on' line")
    folder = output_folder(arguments, scratch)
    if folder is not None:
        for report, skipped_by in (("bt", "--no-backtrace"), ("spe", "--no-spe")):
            for name in (f"functions-capture-{report}.csv", f"callpaths-capture-{report}.csv"):
                written = os.path.isfile(os.path.join(folder, name))
                if skipped_by not in arguments and not written:
                    faults.append(f"no {name} in {folder}")
                if skipped_by in arguments and written:
                    faults.append(f"{name} in {folder} despite {skipped_by}")
    if "--clean" in arguments:
        faults += clean_faults(db_before, capture)
    return faults


def output_folder(arguments, scratch):
    """The folder a command writes its CSV files into, or None for the default (the scratch
    folder itself, shared by every such command) and for --no-output."""
    folder = None
    for at, argument in enumerate(arguments[:-1]):
        if argument in ("-o", "--output"):
            folder = os.path.join(scratch, arguments[at + 1])
        elif argument == "--no-output":
            folder = None
    return folder


STALE_MARKER = "left-by-check-readme-examples"


def db_snapshot(capture):
    """What --clean must change in the capture's db folder: the identity of db/state.xml
    (inode, modification time) and a file planted there; None without a database."""
    state = os.path.join(capture, "db", "state.xml")
    if not os.path.isfile(state):
        return None
    with open(os.path.join(capture, "db", STALE_MARKER), "w", encoding="utf-8"):
        pass
    status = os.stat(state)
    return (status.st_ino, status.st_mtime_ns)


def clean_faults(before, capture):
    """What shows that --clean did not generate the database again."""
    state = os.path.join(capture, "db", "state.xml")
    if not os.path.isfile(state):
        return ["no db/state.xml after --clean"]
    faults = []
    status = os.stat(state)
    if before is None or (status.st_ino, status.st_mtime_ns) == before:
        faults.append("db/state.xml is the one from before --clean")
    if os.path.exists(os.path.join(capture, "db", STALE_MARKER)):
        faults.append(f"db/{STALE_MARKER} survived --clean")
    return faults


def prepare_run(program, arguments, scratch, capture):
    """Removes the command's output folder, so that the files found there are its own; for
    --clean, makes sure there is a database to clean and returns its db_snapshot."""
    folder = output_folder(arguments, scratch)
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)
    if "--clean" not in arguments:
        return None
    before = db_snapshot(capture)
    if before is None:
        # Something for --clean to remove: the database a first run writes.
        subprocess.run([program, "--no-output", capture], cwd=scratch, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        before = db_snapshot(capture)
    return before


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    program = os.path.abspath(argv[1])
    root = os.path.abspath(argv[2])
    with open(os.path.join(root, "README.md"), encoding="utf-8") as source:
        commands = example_commands(source.read())
    if not commands:
        print("README.md: no example command (a line starting with 'trelvis ' in a ```sh block of "
              "## Usage)", file=sys.stderr)
        return 1
    failed = 0
    baseline = None
    with tempfile.TemporaryDirectory(prefix="readme-examples-") as scratch:
        capture = os.path.join(scratch, "examples", "capture")
        shutil.copytree(os.path.join(root, "examples", "capture"), capture,
                        ignore=lambda folder, names: [n for n in names if n in LEFT_BY_A_RUN]
                        if os.path.samefile(folder, os.path.join(root, "examples", "capture")) else [])
        for command in commands:
            arguments = shlex.split(command)[1:]
            if "examples/capture" not in arguments:
                print(f"README.md: the example `{command}` does not run on examples/capture", file=sys.stderr)
                failed += 1
                continue
            db_before = prepare_run(program, arguments, scratch, capture)
            run = [program] + [capture if a == "examples/capture" else a for a in arguments]
            done = subprocess.run(run, cwd=scratch, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  errors="replace")
            faults = faults_of(arguments, done.returncode, done.stdout, scratch, capture, baseline, db_before)
            plain = not any(a in arguments for a in FILTERS + ("--use-inlines",))
            if baseline is None and plain and not faults:
                baseline = bt_function_rows(done.stdout)
            if faults:
                failed += 1
                print(f"FAILED: {command}: {'; '.join(faults)}", file=sys.stderr)
                print("\n".join(done.stdout.splitlines()[-20:]), file=sys.stderr)
            else:
                print(f"ok: {command}")
    if failed:
        print(f"{failed} of {len(commands)} README examples failed", file=sys.stderr)
        return 1
    print(f"{len(commands)} README examples ran")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
