#!/usr/bin/env python3
"""Runs the README example check's parsing and judging functions on canned README texts, program
output and output folders."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_readme_examples as check  # noqa: E402

# The shape of a --print-results run: banner, "[bt]" functions table (header, then rows), call paths.
BT_TABLE = """Corvane Capture Analyzer v0.1.0 (Build 7a3c01)

[bt]: Hot functions
    Periodic Samples: Periodic Samples | EBS Samples: Key #10 |
                  16 |                    4 |                    2 | example-app          | checksum
                   8 |                    0 |                    9 | example-tool         | <Unknown code in example-tool>
                   4 |                    0 |                   10 | libexample.so        | scale
[bt]: Callpaths
    Periodic Samples: Periodic Samples (Total) |     Periodic Samples: Periodic Samples (Self) |
Thread UID # 2
                  10 |                   10 |                    2 |       > example-app                | checksum
"""
SPE_TABLE = """[spe]: Hot functions
    SPE: Sample Count |
                   3 |                    2 | example-app          | checksum
"""


def write_files(folder, names):
    os.makedirs(folder, exist_ok=True)
    for name in names:
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write("\n")


BT_FILES = ("functions-capture-bt.csv", "callpaths-capture-bt.csv")
SPE_FILES = ("functions-capture-spe.csv", "callpaths-capture-spe.csv")


class check_readme_examples_test(unittest.TestCase):
    def test_takes_only_the_trelvis_lines_of_sh_blocks_in_usage(self):
        readme = ("# t\n```sh\ntrelvis --before examples/capture\n```\n"
                  "## Usage\n```\ntrelvis [options] CAPTURE_DIR...\n```\n"
                  "Run `trelvis --help`.\n```sh\n  trelvis --print-results examples/capture\nls report\n"
                  "trelvis --clean examples/capture\n```\n```text\ntrelvis --in-text examples/capture\n```\n"
                  "## Limits\n```sh\ntrelvis --after examples/capture\n```\n")
        self.assertEqual(check.example_commands(readme),
                         ["trelvis --print-results examples/capture", "trelvis --clean examples/capture"])

    def test_counts_the_rows_of_the_bt_functions_table(self):
        cases = [(BT_TABLE, 3), (BT_TABLE + SPE_TABLE, 3), ("[bt]: Hot functions\n    header |\n", 0),
                 (SPE_TABLE, None), ("", None)]
        for output, rows in cases:
            with self.subTest(output=output[:40]):
                self.assertEqual(check.bt_function_rows(output), rows)

    def test_output_folder_is_the_last_choice_of_the_command_line(self):
        cases = [(["-o", "report", "examples/capture"], "/s/report"),
                 (["--output", "a", "-o", "b", "examples/capture"], "/s/b"),
                 (["-o", "report", "--no-output", "examples/capture"], None),
                 (["--no-output", "-o", "report", "examples/capture"], "/s/report"),
                 (["--print-results", "examples/capture"], None)]
        for arguments, folder in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(check.output_folder(arguments, "/s"), folder)

    def test_judges_the_printed_tables_status_and_filters(self):
        plain = ["--print-results", "--no-output", "examples/capture"]
        cases = [
            (plain, 0, BT_TABLE + SPE_TABLE, None, []),
            (plain, 3, BT_TABLE + SPE_TABLE, None, ["exit status 3"]),
            (plain, 0, BT_TABLE, None, ["no [spe] functions table"]),
            (plain[:2] + ["--no-spe", "examples/capture"], 0, BT_TABLE + SPE_TABLE, None,
             ["an [spe] table despite --no-spe"]),
            (plain[:2] + ["--no-spe", "examples/capture"], 0, SPE_TABLE.replace("[spe]", "x"), None,
             ["no [bt] functions table"]),
            (["--pid", "1"] + plain, 0, BT_TABLE + SPE_TABLE, 5, []),
            (["--pid", "1"] + plain, 0, BT_TABLE + SPE_TABLE, 3, ["the filter leaves 3 function rows, the unfiltered run shows 3"]),
            (["--between", "0-1"] + plain, 0, "[bt]: Hot functions\n header\n" + SPE_TABLE, 3,
             ["the filter leaves 0 function rows, the unfiltered run shows 3"]),
            (["--use-inlines"] + plain, 0, BT_TABLE + SPE_TABLE, 3, ["--use-inlines shows 3 function rows, no more than the 3 without it"]),
            (["--use-inlines"] + plain, 0, BT_TABLE + SPE_TABLE, 2, []),
            (["--bottom-up"] + plain, 0, BT_TABLE + SPE_TABLE, None, ["no system_wide tree with --bottom-up"]),
            (["--bottom-up"] + plain, 0, BT_TABLE.replace("# 2", "# system_wide") + SPE_TABLE, None, []),
            (["--list-images", "--no-output", "examples/capture"], 0, "nothing\n", None, ["no 'Capture depends on' line"]),
            (["--list-images", "--no-output", "examples/capture"], 0, "Capture depends on /usr/bin/a\n", None, []),
        ]
        with tempfile.TemporaryDirectory() as scratch:
            for arguments, status, output, baseline, faults in cases:
                with self.subTest(arguments=arguments, status=status, baseline=baseline):
                    self.assertEqual(check.faults_of(arguments, status, output, scratch, scratch, baseline), faults)

    def test_judges_the_csv_files_of_the_output_folder(self):
        cases = [
            ([], BT_FILES + SPE_FILES, []),
            ([], BT_FILES + SPE_FILES[:1], ["no callpaths-capture-spe.csv in {}"]),
            ([], SPE_FILES, ["no functions-capture-bt.csv in {}", "no callpaths-capture-bt.csv in {}"]),
            (["--no-spe"], BT_FILES, []),
            (["--no-spe"], BT_FILES + SPE_FILES[1:], ["callpaths-capture-spe.csv in {} despite --no-spe"]),
            (["--no-backtrace"], SPE_FILES, []),
        ]
        for options, files, faults in cases:
            with self.subTest(options=options, files=files), tempfile.TemporaryDirectory() as scratch:
                folder = os.path.join(scratch, "report")
                write_files(folder, files)
                arguments = options + ["-o", "report", "examples/capture"]
                self.assertEqual(check.faults_of(arguments, 0, "", scratch, scratch, None),
                                 [fault.format(folder) for fault in faults])

    def test_clean_must_write_the_database_again(self):
        with tempfile.TemporaryDirectory() as capture:
            db = os.path.join(capture, "db")
            self.assertIsNone(check.db_snapshot(capture))
            self.assertEqual(check.clean_faults(None, capture), ["no db/state.xml after --clean"])
            write_files(db, ["state.xml"])
            before = check.db_snapshot(capture)
            self.assertTrue(os.path.isfile(os.path.join(db, check.STALE_MARKER)))
            # Untouched: the same state.xml, and the planted file still there.
            self.assertEqual(check.clean_faults(before, capture),
                             ["db/state.xml is the one from before --clean",
                              f"db/{check.STALE_MARKER} survived --clean"])
            # Written again in place, but the folder not removed.
            time.sleep(0.01)
            write_files(db, ["state.xml"])
            os.utime(os.path.join(db, "state.xml"), ns=(before[1] + 10**9, before[1] + 10**9))
            self.assertEqual(check.clean_faults(before, capture), [f"db/{check.STALE_MARKER} survived --clean"])
            # Removed and generated again.
            for name in os.listdir(db):
                os.remove(os.path.join(db, name))
            os.rmdir(db)
            write_files(db, ["state.xml"])
            os.utime(os.path.join(db, "state.xml"), ns=(before[1] + 2 * 10**9, before[1] + 2 * 10**9))
            self.assertEqual(check.clean_faults(before, capture), [])
            self.assertEqual(check.faults_of(["--clean", "--no-output", "examples/capture"], 0, "", capture, capture,
                                             None, before), [])

    def test_prepares_a_run_by_removing_its_output_and_making_a_database_to_clean(self):
        with tempfile.TemporaryDirectory() as scratch:
            capture = os.path.join(scratch, "capture")
            os.makedirs(capture)
            # Stands for trelvis: a run writes db/state.xml into the capture named last.
            program = os.path.join(scratch, "fake-trelvis")
            with open(program, "w", encoding="utf-8") as out:
                out.write('#!/bin/sh\nfor a; do last=$a; done\nmkdir -p "$last/db" && : > "$last/db/state.xml"\n')
            os.chmod(program, 0o755)
            write_files(os.path.join(scratch, "report"), BT_FILES)
            self.assertIsNone(check.prepare_run(program, ["-o", "report", "examples/capture"], scratch, capture))
            self.assertFalse(os.path.exists(os.path.join(scratch, "report")))
            self.assertFalse(os.path.exists(os.path.join(capture, "db")))
            before = check.prepare_run(program, ["--clean", "--no-output", "examples/capture"], scratch, capture)
            self.assertEqual(before, check.db_snapshot(capture))
            self.assertIsNotNone(before)


if __name__ == "__main__":
    unittest.main()
