#!/usr/bin/env python3
"""Runs the layering check on small source trees written for each case."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_tree_fixture import run_check_on_tree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layering.py")


class check_layering_test(unittest.TestCase):
    def run_check(self, files):
        return run_check_on_tree(CHECK, files)

    def test_accepts_includes_of_lower_layers_own_files_and_system_headers(self):
        code, err = self.run_check({
            "modules/core/include/core/span.hpp": "#include <span>\n",
            "modules/analysis/src/writer.cpp": '#include "core/span.hpp"\n#include "zqcformat/cpu_table.hpp"\n'
                                               '#include "local.hpp"\n#include <boost/regex.hpp>\n',
            "modules/analysis/src/local.hpp": "",
            "modules/utils/test/driver_test.cpp": '#include "test_support/scratch_directory.hpp"\n'
                                                 '#include "zqcformat/generation/generate_db.hpp"\n'
                                                 '#include "helper.hpp"\n#include "driver.hpp"\n',
            "modules/utils/test/helper.hpp": "",
            "modules/utils/src/driver.hpp": "",
        })
        self.assertEqual((code, err), (0, ""))

    def test_fails_on_the_first_include_that_runs_upward(self):
        cases = [
            ("modules/zqcformat/src/cpu.cpp", '#include "analysis/writer.hpp"\n', "zqcformat may not include analysis"),
            ("modules/zqcformat/src/cpu.cpp", '#include "zqcformat/pass_one/frame_index.hpp"\n',
             "zqcformat may not include zqcformat_pass_one"),
            ("modules/analysis/src/w.cpp", '#include "data-source/perf/types.hpp"\n',
             "analysis may not include data_source_perf"),
            ("modules/data-source/perf/src/p.cpp", '#include "zqcformat/pass_one/frame_index.hpp"\n',
             "data_source_perf may not include zqcformat_pass_one"),
            ("modules/zqcformat/pass_one/src/f.cpp", '#include "zqcformat/pass_two/replay.hpp"\n',
             "zqcformat_pass_one may not include zqcformat_pass_two"),
            ("modules/core/src/c.cpp", '#include "test_support/scratch_directory.hpp"\n',
             "core may not include test_support"),
        ]
        for relative, text, fault in cases:
            with self.subTest(relative=relative, text=text):
                code, err = self.run_check({relative: "#include <vector>\n" + text})
                self.assertEqual(code, 1)
                self.assertIn(f"{relative}:2: ", err)
                self.assertIn(fault, err)

    def test_fails_on_an_include_or_a_file_it_cannot_place(self):
        code, err = self.run_check({
            "modules/zqcformat/generation/test/g_test.cpp": '#include "capture_writer.hpp"\n',
            "modules/utils/test/capture_writer.hpp": "",
        })
        self.assertEqual(code, 1)
        self.assertIn('g_test.cpp:1: cannot place #include "capture_writer.hpp"', err)

        code, err = self.run_check({"modules/newthing/src/a.cpp": ""})
        self.assertEqual(code, 1)
        self.assertIn("modules/newthing/src/a.cpp: the file lies in no module", err)


if __name__ == "__main__":
    unittest.main()
