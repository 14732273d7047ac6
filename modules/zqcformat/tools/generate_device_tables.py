#!/usr/bin/env python3
"""Compiles data/device_tables.xml into the constant CPU and GPU tables (one .cpp file), or with
--metric-table into the constant rows of the derived CPU metric table (a second .cpp file, compiled
into the analysis module).

Usage: generate_device_tables.py [--metric-table] <device_tables.xml> <output.cpp>

The data file is checked while it is read; any broken rule stops the build with a message
naming the element, so a bad row never reaches the program.
"""

import io
import re
import sys
import xml.etree.ElementTree as ET

CYCLE_COUNTER_CODE = 0xFF
METRIC_SEPARATOR = "_metric_"
MAX_GPU_GENERATION = 6
# The metrics that share out the pipeline's slots, and so need a slot count.
TOP_DOWN_METRICS = {"retiring", "bad_speculation", "frontend_bound", "backend_bound"}
METRIC_NAME = re.compile(r"[a-z][a-z0-9_]*[a-z0-9]")


class data_error(Exception):
    pass


def parse_number(text, what):
    try:
        return int(text, 0)
    except (TypeError, ValueError):
        raise data_error(f"{what}: '{text}' is not a number")


def required(element, attribute):
    value = element.get(attribute)
    if value is None or value.strip() == "":
        raise data_error(f"<{element.tag}> needs a '{attribute}' attribute: {ET.tostring(element, encoding='unicode').strip()}")
    return value.strip()


def cpp_string(text):
    for ch in text:
        if not (0x20 <= ord(ch) < 0x7F):
            raise data_error(f"only printable ASCII is allowed in texts: '{text}'")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def read_tables(path):
    root = ET.parse(path).getroot()
    if root.tag != "device-tables":
        raise data_error("the root element must be <device-tables>")

    groups = {}
    for group in root.findall("event-group"):
        name = required(group, "name")
        if name in groups:
            raise data_error(f"event group '{name}' is defined twice")
        events = []
        for event in group.findall("event"):
            code = parse_number(required(event, "code"), f"event code in group '{name}'")
            if code == CYCLE_COUNTER_CODE:
                raise data_error(f"group '{name}': code 0xff is the cycle counter's")
            events.append({
                "code": code,
                "mnemonic": event.get("mnemonic", ""),
                "title": required(event, "title"),
                "name": required(event, "name"),
                "units": event.get("units", ""),
                "description": required(event, "description"),
            })
        groups[name] = events

    counter_sets = {}
    metric_sets = {}
    for counter_set in root.findall("counter-set"):
        name = required(counter_set, "name")
        if name in counter_sets:
            raise data_error(f"counter set '{name}' is defined twice")
        used = required(counter_set, "groups").split()
        codes = set()
        for group in used:
            if group not in groups:
                raise data_error(f"counter set '{name}' uses the unknown event group '{group}'")
            for event in groups[group]:
                if event["code"] in codes:
                    raise data_error(f"counter set '{name}' offers event 0x{event['code']:x} twice")
                codes.add(event["code"])
        counter_sets[name] = used
        metric_sets[name] = read_metrics(counter_set, name)

    cpus = []
    names = set()
    for cpu in root.findall("cpu"):
        row = {
            "name": required(cpu, "name"),
            "counter_set": required(cpu, "counter-set"),
            "display": required(cpu, "display"),
            "ids": [parse_number(i, f"cpu id of '{cpu.get('name')}'") for i in required(cpu, "ids").split()],
        }
        if row["name"] in names:
            raise data_error(f"CPU type '{row['name']}' is listed twice")
        names.add(row["name"])
        if row["counter_set"] not in counter_sets:
            raise data_error(f"CPU type '{row['name']}' names the unknown counter set '{row['counter_set']}'")
        for cpu_id in row["ids"]:
            if not 0 <= cpu_id < (1 << 20):
                raise data_error(f"CPU id 0x{cpu_id:x} of '{row['name']}' is wider than 20 bits")
        cpus.append(row)

    series = root.find("gpu-series")
    if series is None:
        raise data_error("<gpu-series> is missing")
    markers = {key: required(series, key) for key in ("model-digit", "first-letter", "second-letter")}
    if not (len(markers["model-digit"]) == 1 and markers["model-digit"].isdigit()):
        raise data_error("model-digit must be one decimal digit")
    for key in ("first-letter", "second-letter"):
        letter = markers[key]
        if not (len(letter) == 1 and letter.isascii() and letter.isalpha()):
            raise data_error(f"{key} must be one ASCII letter")
        if letter in "VD":
            raise data_error(f"{key} cannot be V or D: those mark video and display devices")
    # A letter after the first series letter marks early third-series models, so the first
    # letter must not begin an architecture codename (Kelvic, Paskel, Ormund, Tessary).
    if markers["first-letter"] in "KPOT":
        raise data_error("first-letter cannot be the initial of an architecture codename")
    if markers["first-letter"] == markers["second-letter"]:
        raise data_error("the two series letters must differ")
    legacy_id = parse_number(required(series, "legacy-product-id"), "legacy-product-id")

    gpus = []
    for gpu in root.findall("gpu"):
        row = {
            "generation": parse_number(required(gpu, "generation"), "gpu generation"),
            "name": required(gpu, "name"),
            "alt_name": required(gpu, "alt-name"),
            "ids": [parse_number(i, f"product id of '{gpu.get('name')}'") for i in required(gpu, "ids").split()],
        }
        if row["generation"] <= 0:
            raise data_error(f"GPU '{row['name']}' needs a positive generation")
        # The generation is the GPU family of the render-stage timeline, whose stream tables end at 6.
        if row["generation"] > MAX_GPU_GENERATION:
            raise data_error(f"GPU '{row['name']}' has generation {row['generation']}, above {MAX_GPU_GENERATION}")
        for product_id in row["ids"]:
            if not 0 <= product_id < (1 << 32):
                raise data_error(f"product id 0x{product_id:x} of '{row['name']}' is wider than 32 bits")
        gpus.append(row)
    if not any(legacy_id in row["ids"] for row in gpus):
        raise data_error(f"the legacy product id 0x{legacy_id:x} belongs to no GPU row")

    return groups, counter_sets, metric_sets, cpus, markers, legacy_id, gpus


def read_u32(element, attribute, what):
    value = parse_number(element.get(attribute, "0"), what)
    if not 0 <= value < (1 << 32):
        raise data_error(f"{what} {value} does not fit 32 bits")
    return value


def read_metrics(counter_set, set_name):
    """The set's constants (slots, front-end and back-end weight) and its metrics, each as
    (metric name, processor class suffix), sorted by metric name."""
    consts = tuple(read_u32(counter_set, attribute, f"'{attribute}' of counter set '{set_name}'")
                   for attribute in ("slots", "frontend-weight", "backend-weight"))
    metrics = {}
    for metric in counter_set.findall("metric"):
        name = required(metric, "name")
        if not METRIC_NAME.fullmatch(name) or re.search(r"_\d$", name):
            raise data_error(f"counter set '{set_name}': '{name}' is no metric name (a variant goes in 'variant')")
        variant = metric.get("variant")
        if variant is not None and not (len(variant) == 1 and variant.isdigit()):
            raise data_error(f"counter set '{set_name}': variant '{variant}' of '{name}' must be one digit")
        if name in metrics:
            raise data_error(f"counter set '{set_name}' lists the metric '{name}' twice")
        if name in TOP_DOWN_METRICS and consts[0] == 0:
            raise data_error(f"counter set '{set_name}' has the top-down metric '{name}' but no slots")
        metrics[name] = name if variant is None else f"{name}_{variant}"
    for child in counter_set:
        if child.tag != "metric":
            raise data_error(f"counter set '{set_name}' holds an unknown element <{child.tag}>")
    return consts, sorted(metrics.items())


def shared_counter_sets(cpus):
    """Counter sets named by more than one row, in the order of their first row."""
    order = []
    count = {}
    for row in cpus:
        if row["counter_set"] not in count:
            order.append(row["counter_set"])
            count[row["counter_set"]] = 0
        count[row["counter_set"]] += 1
    return [name for name in order if count[name] > 1]


def write_cpp(out, groups, counter_sets, metric_sets, cpus, markers, legacy_id, gpus):
    w = out.write
    w("// Generated by modules/zqcformat/tools/generate_device_tables.py from\n")
    w("// modules/zqcformat/data/device_tables.xml. Edit the data file, not this one.\n\n")
    w('#include "zqcformat/cpu_table.hpp"\n#include "zqcformat/gpu_model_table.hpp"\n\n')
    w("#include <array>\n#include <cstdint>\n#include <string_view>\n\n")
    w("namespace corvane::cpu_table {\nnamespace {\n\n")

    group_index = {name: i for i, name in enumerate(groups)}
    for name, events in groups.items():
        for j, e in enumerate(events):
            w(f"constexpr pmu_event_info_t event_{group_index[name]}_{j}{{\"\", {cpp_string(e['title'])}, "
              f"{cpp_string(e['name'])}, {cpp_string(e['units'])}, {cpp_string(e['description'])}, "
              f"0x{e['code']:x}u, 1.0, {cpp_string(e['mnemonic'])}}};\n")
    w("\n")

    set_index = {name: i for i, name in enumerate(counter_sets)}
    for name, used in counter_sets.items():
        i = set_index[name]
        w(f"constexpr pmu_event_info_t cycles_{i}{{{cpp_string(name + '_ccnt')}, \"Clock\", \"Cycles\", "
          f"\"cycles\", \"Core clock cycles, counted by the dedicated cycle counter.\", 0x{CYCLE_COUNTER_CODE:x}u, 1.0, \"\"}};\n")
        refs = [f"&cycles_{i}"] + [f"&event_{group_index[g]}_{j}" for g in used for j in range(len(groups[g]))]
        w(f"constexpr std::array<const pmu_event_info_t*, {len(refs)}> events_{i}{{{', '.join(refs)}}};\n")
        w(f"constexpr counter_set_info_t counter_set_{i}{{{cpp_string(name)}, events_{i}}};\n\n")

    for k, row in enumerate(cpus):
        ids = ", ".join(f"0x{x:x}u" for x in row["ids"])
        w(f"constexpr std::array<std::uint32_t, {len(row['ids'])}> cpu_ids_{k}{{{ids}}};\n")
    w(f"\nconstexpr std::array<cpu_info_t, {len(cpus)}> cpu_rows{{{{\n")
    for k, row in enumerate(cpus):
        w(f"    {{{cpp_string(row['name'])}, {cpp_string(row['counter_set'])}, {cpp_string(row['display'])}, "
          f"cpu_ids_{k}, counter_set_{set_index[row['counter_set']]}}},\n")
    w("}};\n\n")

    shared = shared_counter_sets(cpus)
    w(f"constexpr std::array<std::string_view, {len(shared)}> shared_sets{{{', '.join(cpp_string(s) for s in shared)}}};\n\n")
    w("}\n\n")
    w("std::span<const cpu_info_t> rows() noexcept\n{\n    return cpu_rows;\n}\n\n")
    w("std::span<const std::string_view> shared_counter_sets() noexcept\n{\n    return shared_sets;\n}\n\n")
    w("}\n\n")

    w("namespace corvane::zqcformat {\nnamespace {\n\n")
    for k, row in enumerate(gpus):
        ids = ", ".join(f"0x{x:x}u" for x in row["ids"])
        w(f"constexpr std::array<std::uint32_t, {len(row['ids'])}> product_ids_{k}{{{ids}}};\n")
    w(f"\nconstexpr std::array<gpu_model_info_t, {len(gpus)}> gpu_rows{{{{\n")
    for k, row in enumerate(gpus):
        w(f"    {{{row['generation']}, {cpp_string(row['name'])}, {cpp_string(row['alt_name'])}, product_ids_{k}}},\n")
    w("}};\n\n}\n\n")
    w("std::span<const gpu_model_info_t> gpu_models() noexcept\n{\n    return gpu_rows;\n}\n\n")
    w(f"std::uint32_t gpu_legacy_product_id() noexcept\n{{\n    return 0x{legacy_id:x}u;\n}}\n\n")
    w("gpu_series_markers_t gpu_series_markers() noexcept\n{\n"
      f"    return {{'{markers['model-digit']}', '{markers['first-letter']}', '{markers['second-letter']}'}};\n}}\n\n")
    w("}\n")


def write_metric_table_cpp(out, groups, counter_sets, metric_sets, cpus, markers, legacy_id, gpus):
    """The rows of the metric table, grouped by counter set (in file order) and alphabetical by
    metric name within a set. Each row names its class's definition, so a misspelt metric or
    variant stops the build."""
    w = out.write
    w("// Generated by modules/zqcformat/tools/generate_device_tables.py --metric-table from\n")
    w("// modules/zqcformat/data/device_tables.xml. Edit the data file, not this one.\n\n")
    w('#include "analysis/metrics/metric_processors.hpp"\n#include "analysis/metrics/metric_table.hpp"\n\n')
    w("#include <array>\n\nnamespace corvane::analysis::metrics {\nnamespace {\n\n")
    keys = set()
    rows = []
    for i, (set_name, (consts, metrics)) in enumerate(metric_sets.items()):
        if set_name not in counter_sets:
            raise data_error(f"metrics of the unknown counter set '{set_name}'")
        w(f"constexpr metric_consts_t consts_{i}{{{consts[0]}u, {consts[1]}u, {consts[2]}u}};\n")
        for name, processor in metrics:
            key = set_name + METRIC_SEPARATOR + name
            if key in keys:
                raise data_error(f"the metric key '{key}' occurs twice")
            keys.add(key)
            rows.append(f"    metric_table_entry_t{{{cpp_string(key)}, &metric_{processor}_props, &consts_{i}}},\n")
    w(f"\nconstexpr std::array<metric_table_entry_t, {len(rows)}> rows{{{{\n")
    for row in rows:
        w(row)
    w("}};\n\n}\n\n")
    w("std::span<const metric_table_entry_t> metric_table_entries()\n{\n    return rows;\n}\n\n}\n")


def main(argv):
    writer = write_cpp
    if len(argv) == 4 and argv[1] == "--metric-table":
        writer = write_metric_table_cpp
        argv = argv[:1] + argv[2:]
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        tables = read_tables(argv[1])
    except (data_error, ET.ParseError) as e:
        sys.stderr.write(f"{argv[1]}: {e}\n")
        return 1
    text = io.StringIO()
    try:
        writer(text, *tables)
    except data_error as e:
        sys.stderr.write(f"{argv[1]}: {e}\n")
        return 1
    with open(argv[2], "w", encoding="ascii") as out:
        out.write(text.getvalue())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
