#!/usr/bin/env python3
"""Runs the documentation path check on small repositories written for each case."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_tree_fixture import run_check_on_tree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_doc_paths.py")


class check_doc_paths_test(unittest.TestCase):
    def run_check(self, files):
        return run_check_on_tree(CHECK, files)

    def test_accepts_paths_that_exist_and_tokens_that_are_no_paths(self):
        code, err = self.run_check({
            "README.md": "Run `scripts/run.sh` on `examples/capture/` with `--print-results`; see\n"
                         "`captured.xml`, [the design](docs/design.md) and `trelvis --help`.\n"
                         "```sh\ntrelvis `nothing/here.txt`\n```\n",
            "docs/design.md": "The `modules/core` folder, `modules/<module>/src/` and [back](../README.md).\n",
            "scripts/run.sh": "",
            "examples/capture/captured.xml": "",
            "modules/core/a.cpp": "",
        })
        self.assertEqual((code, err), (0, ""))

    def test_leaves_out_what_builds_and_runs_write(self):
        code, err = self.run_check({
            "README.md": "`build/release/bin/trelvis`, `db/image-metadata`, `report-new/samples`, `trelvis.lock`,\n"
                         "`examples/capture/db`, `functions-CAPTURE-bt.csv`, `callpaths-capture-spe.csv`,\n"
                         "`/proc/kallsyms`, `index.db` and `.so` are not checked.\n",
        })
        self.assertEqual((code, err), (0, ""))

    def test_fails_on_each_missing_path_and_link(self):
        code, err = self.run_check({
            "README.md": "See `scripts/gone.sh` and `docs/` and\n[gone](docs/gone.md).\n",
            "docs/a.md": "`modules/core/` is a file here, `lost.xml` is nowhere.\n",
            "modules/core": "",
        })
        self.assertEqual(code, 1)
        self.assertIn("README.md:1: `scripts/gone.sh`", err)
        self.assertIn("README.md:2: link target `docs/gone.md`", err)
        self.assertIn("docs/a.md:1: `modules/core/`", err)
        self.assertIn("docs/a.md:1: `lost.xml`", err)
        self.assertNotIn("`docs/`", err)


if __name__ == "__main__":
    unittest.main()
