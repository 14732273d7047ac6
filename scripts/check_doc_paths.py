#!/usr/bin/env python3
"""Checks that every file and folder path the documentation names exists in the repository.

The documents are README.md and every docs/*.md. A path is named in an inline code span (text
between single backticks, outside fenced code blocks) or as the target of a Markdown link. A code
span is taken for a path when all of these hold:
  - it holds no blank, so that commands and option lists are left alone;
  - it contains a '/' or ends in one of the KNOWN_EXTENSIONS below, and is not an extension
    alone (such as .so);
  - it does not start with '-' (an option), '/' or '~' (a path of the machine, not of the
    repository) and holds no "://" (an address);
  - it holds no placeholder: '<', '>', '*', '...', or one of the PLACEHOLDERS below, the words in
    capitals that the docs write for what the reader fills in (CAPTURE, DIR, FILE, ...);
  - it is not what a build or a run writes: a path under build/; a folder or file that a run
    writes into a capture (RUN_OUTPUTS, as the path's first part, such as db/image-metadata, or
    right after examples/capture/, such as examples/capture/db); a report CSV name
    (functions-capture-bt.csv and the like).
A path with a '/' must exist relative to the repository root (a trailing '/' asks for a folder);
a bare file name (no '/') must be the name of a file somewhere in the repository. Link targets
that are neither addresses nor anchors are resolved against the document's own folder.

Usage: check_doc_paths.py [REPOSITORY_ROOT]
Exits with status 1 and one line per missing path ("FILE:LINE: `PATH` ...") when a path is missing.
"""

import os
import re
import sys

KNOWN_EXTENSIONS = (".md", ".txt", ".py", ".sh", ".cmake", ".json", ".xml", ".c", ".h", ".cpp", ".hpp",
                    ".so", ".dump", ".bin", ".db", ".csv", ".textproto", ".proto", ".in")
# What a run writes into a capture directory (and git ignores in examples/capture), and what
# image processing writes into db/image-metadata: never in a fresh clone.
RUN_OUTPUTS = {"db", "report-new", "trelvis.lock", "index.db", "data.db", "state.xml", "image-metadata",
               "functions.bin", "sources.xml", "inlines.xml", "samples", "spe", "warnings.xml",
               "applications.xml", "kernel-symbols.xml"}
REPORT_CSV = re.compile(r"^(functions|callpaths)-.*-(bt|spe)\.csv$")
PLACEHOLDERS = {"CAPTURE", "CAPTURE_DIR", "DIR", "FILE", "IMAGE", "IMAGES_DIR", "OUT_DIR", "PERF_DATA", "SIZE",
                "NAME", "KIND", "BIN_DIR", "N", "K"}
WORD = re.compile(r"[A-Za-z0-9_]+")
CODE_SPAN = re.compile(r"(?<!`)`([^`\n]+)`(?!`)")
LINK = re.compile(r"\]\(([^)\s]+)\)")
SKIPPED_FOLDERS = {".git", "build", ".cache"}


def documents(root):
    """README.md and docs/*.md, as paths relative to the root."""
    names = ["README.md"]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        names += sorted("docs/" + name for name in os.listdir(docs) if name.endswith(".md"))
    return names


def file_names(root):
    """The names of every file of the repository (build folders left out)."""
    names = set()
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if d not in SKIPPED_FOLDERS]
        names.update(files)
    return names


def is_run_output(token):
    parts = [part for part in token.split("/") if part]
    if not parts or parts[0] == "build" or parts[0] in RUN_OUTPUTS:
        return True
    if parts[:2] == ["examples", "capture"] and len(parts) > 2 and parts[2] in RUN_OUTPUTS:
        return True
    return REPORT_CSV.match(parts[-1]) is not None


def path_of(token):
    """The token as a repository path to check, or None when it names no such path."""
    if any(c.isspace() for c in token) or token.startswith(("-", "/", "~")) or "://" in token:
        return None
    if token in KNOWN_EXTENSIONS or ("/" not in token and not token.endswith(KNOWN_EXTENSIONS)):
        return None
    if any(mark in token for mark in ("<", ">", "*", "...", "…")) or PLACEHOLDERS & set(WORD.findall(token)):
        return None
    if is_run_output(token):
        return None
    return token


def spans(text):
    """(line number, token, is_link) of every code span and link target outside fenced blocks."""
    fenced = False
    for number, line in enumerate(text.splitlines(), start=1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        for match in CODE_SPAN.finditer(line):
            yield number, match.group(1), False
        for match in LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, match.group(1), True


def check(root):
    faults = []
    names = None
    for document in documents(root):
        with open(os.path.join(root, document), encoding="utf-8") as source:
            text = source.read()
        for number, token, is_link in spans(text):
            if is_link:
                target = token.split("#", 1)[0]
                if not target or "://" in target or target.startswith("mailto:"):
                    continue
                full = os.path.normpath(os.path.join(root, os.path.dirname(document), target))
                if not os.path.exists(full):
                    faults.append(f"{document}:{number}: link target `{token}` does not exist")
                continue
            path = path_of(token)
            if path is None:
                continue
            if "/" in path:
                full = os.path.join(root, path)
                exists = os.path.isdir(full) if path.endswith("/") else os.path.exists(full)
            else:
                if names is None:
                    names = file_names(root)
                exists = path in names
            if not exists:
                faults.append(f"{document}:{number}: `{token}` names no file or folder of the repository")
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(root)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print(f"every path of {', '.join(documents(root))} exists")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
