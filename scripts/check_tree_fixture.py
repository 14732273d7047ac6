"""Runs a tree check script on a small tree written for one test case."""

import os
import subprocess
import sys
import tempfile


def run_check_on_tree(check, files):
    """Writes the files (relative path: text) into a fresh tree, runs the check script on it and
    returns its exit status and standard error."""
    with tempfile.TemporaryDirectory() as root:
        for relative, text in files.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
        return done.returncode, done.stderr
