#!/usr/bin/env python3
"""Checks that every #include of the source tree stays within its module's layer.

Each module may include its own headers and those of the modules listed for it below; test and
tool code (files under a test/ or tools/ folder) may also include the shared test helpers. A
quoted include without a module prefix must be a file of the including module (beside the file,
in the module's src/ folder or in its test or tools folder). The check stops at the first include
that runs upward or cannot be placed, and exits with status 1.

Usage: check_layering.py [SOURCE_ROOT]
"""

import os
import re
import sys

# The layers, low to high: each module may include only the ones named for it.
CORE = ["core"]
DATABASE = CORE + ["db"]
CAPTURES = DATABASE + ["captures"]
CAPTURE_FORMAT = CAPTURES + ["zqcformat"]
EVENTS = CAPTURE_FORMAT + ["zqcformat_events"]
# The timeline packet decoders stand alone: their own exception and log, nothing of the program's.
PIPE = ["qelt_pipe"]
SOURCES = EVENTS + PIPE + ["data_source_perf", "data_source_linux", "data_source_spe", "data_source_ftrace",
                    "data_source_wunex", "data_source_nevrix", "image_metadata", "elfdwarf", "jitdump"]
# The writers never see the passes or the data sources.
WRITERS = EVENTS + ["image_metadata", "elfdwarf", "jitdump", "analysis"]
PASS_ONE = SOURCES + ["analysis", "zqcformat_pass_one"]
EXTERNAL = PASS_ONE + ["zqcformat_external"]
PASSES = EXTERNAL + ["zqcformat_pass_two"]
GENERATION = PASSES + ["zqcformat_generation"]
PROGRAM = GENERATION + ["utils"]

# module: (source folder, include prefix, modules it may include, its own included)
MODULES = {
    "core": ("modules/core", "core/", CORE),
    "db": ("modules/db", "db/", DATABASE),
    "captures": ("modules/captures", "captures/", CAPTURES),
    # The capture description: never the writers of analysis or the passes.
    "zqcformat": ("modules/zqcformat", "zqcformat/", CAPTURE_FORMAT),
    # The vocabulary that passes, writers and data sources share.
    "zqcformat_events": ("modules/zqcformat/events", "zqcformat/events/", EVENTS),
    # Data sources decode their channels into the shared vocabulary only.
    "data_source_perf": ("modules/data-source/perf", "data-source/perf/", CORE + ["zqcformat_events", "data_source_perf"]),
    "data_source_linux": ("modules/data-source/linux", "data-source/linux/", CORE + ["zqcformat_events", "data_source_linux"]),
    "data_source_spe": ("modules/data-source/spe", "data-source/spe/", CORE + ["zqcformat_events", "data_source_spe"]),
    "data_source_ftrace": ("modules/data-source/ftrace", "data-source/ftrace/", CORE + ["data_source_ftrace"]),
    # The GPU driver's data with the OpenCL objects it describes: two include prefixes.
    "data_source_wunex": ("modules/data-source/wunex", ("data-source/wunex/", "data-source/opencl/"),
                          CAPTURE_FORMAT + ["zqcformat_events", "data_source_wunex"]),
    "qelt_pipe": ("profiling/common", "qelt/pipe/", PIPE),
    # The neural-network entity model is fed by the timeline decoders' callbacks.
    "data_source_nevrix": ("modules/data-source/nevrix", "data-source/nevrix/",
                           CORE + PIPE + ["data_source_nevrix"]),
    "image_metadata": ("modules/image-metadata", "image_metadata/", EVENTS + ["image_metadata"]),
    # Extraction writes the image metadata format.
    "elfdwarf": ("modules/elfdwarf", "elfdwarf/", EVENTS + ["image_metadata", "elfdwarf"]),
    "jitdump": ("modules/jitdump", "jitdump/", EVENTS + ["jitdump"]),
    "analysis": ("modules/analysis", "analysis/", WRITERS),
    "zqcformat_pass_one": ("modules/zqcformat/pass_one", "zqcformat/pass_one/", PASS_ONE),
    "zqcformat_external": ("modules/zqcformat/external", "zqcformat/external/", EXTERNAL),
    "zqcformat_pass_two": ("modules/zqcformat/pass_two", "zqcformat/pass_two/", PASSES),
    # The one library that wires passes, writers and data sources together.
    "zqcformat_generation": ("modules/zqcformat/generation", "zqcformat/generation/", GENERATION),
    "utils": ("modules/utils", "utils/", PROGRAM),
    # Test helpers build inputs for every module's tests; they sit beside the writers.
    "test_support": ("testing/support", "test_support/", WRITERS + ["test_support"]),
    # The channel handler doubles implement the handler interface over pass one's index builder;
    # the channel test kit records what handlers report through the external library's sinks.
    "test_support_channels": ("testing/support/channels", "test_support/channels/",
                              EXTERNAL + ["test_support", "test_support_channels"]),
    # The machine's real pass-two trace processing behind the kernel trace channels' tests.
    "test_support_trace": ("testing/support/trace", "test_support/trace/",
                           PASSES + ["test_support", "test_support_channels", "test_support_trace"]),
}

SCANNED_FOLDERS = ["modules", "testing", "profiling"]
# Inputs of tests (the sources of recorded workloads), not part of any build.
SKIPPED_FOLDERS = ["testing/fixtures"]
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def longest_match(candidates, text):
    """The candidate key with the longest of its prefixes that starts text, or None."""
    best = None
    best_length = -1
    for key, prefixes in candidates.items():
        for prefix in (prefixes if isinstance(prefixes, tuple) else (prefixes,)):
            if text.startswith(prefix) and len(prefix) > best_length:
                best, best_length = key, len(prefix)
    return best


FOLDERS = {name: folder + "/" for name, (folder, _, _) in MODULES.items()}
PREFIXES = {name: prefix for name, (_, prefix, _) in MODULES.items()}


def test_or_tool_root(relative, module):
    """The test/ or tools/ folder of the module that holds the file, or None."""
    parts = relative[len(FOLDERS[module]):].split("/")
    for i, part in enumerate(parts[:-1]):
        if part in ("test", "tools"):
            return FOLDERS[module] + "/".join(parts[: i + 1])
    return None


def place_local(root, relative, module, included):
    """The module of a quoted include without module prefix, found among the including
    module's own folders, or None."""
    folders = [os.path.dirname(relative), FOLDERS[module] + "src"]
    own_root = test_or_tool_root(relative, module)
    if own_root:
        folders.append(own_root)
    for folder in folders:
        candidate = os.path.normpath(os.path.join(folder, included))
        if os.path.isfile(os.path.join(root, candidate)):
            return longest_match(FOLDERS, candidate.replace(os.sep, "/"))
    return None


def check_file(root, relative, module):
    """The first fault of the file as a message, or None."""
    allowed = set(MODULES[module][2]) | {module}
    if test_or_tool_root(relative, module):
        allowed.add("test_support")
        # Tests at or above pass one may use the channel handler doubles.
        if set(PASS_ONE) <= allowed:
            allowed.add("test_support_channels")
        # Tests of the channel handlers and above may run the machine's trace processing
        # behind a handler.
        if set(EXTERNAL) <= allowed:
            allowed.add("test_support_trace")
    with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, included = match.groups()
            target = longest_match(PREFIXES, included)
            if target is None and quote == '"':
                target = place_local(root, relative, module, included)
                if target is None:
                    return f'{relative}:{number}: cannot place #include "{included}" in a module of {module}'
            if target is not None and target not in allowed:
                return f'{relative}:{number}: #include "{included}" runs upward: {module} may not include {target}'
    return None


def source_files(root):
    for top in SCANNED_FOLDERS:
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            relative_folder = os.path.relpath(folder, root).replace(os.sep, "/")
            subfolders[:] = sorted(d for d in subfolders if f"{relative_folder}/{d}" not in SKIPPED_FOLDERS)
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    count = 0
    for relative in source_files(root):
        module = longest_match(FOLDERS, relative)
        if module is None:
            print(f"{relative}: the file lies in no module of the layering table", file=sys.stderr)
            return 1
        fault = check_file(root, relative, module)
        if fault:
            print(fault, file=sys.stderr)
            return 1
        count += 1
    print(f"{count} files keep to their layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
