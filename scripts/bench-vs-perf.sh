#!/usr/bin/env bash
# Times the program beside `perf report` on one system-wide recording of this machine.
#
#   scripts/bench-vs-perf.sh [SECONDS] [PAIRS] [BIN_DIR]
#
# Records SECONDS (default 30) of `perf record -a -g -F 4000 -e cpu-clock` while a workload of its
# own runs on every core, converts the recording with trelvis-capturetool from-perf (with the
# running kernel's symbols from /proc/kallsyms), then runs,
# interleaved PAIRS times (default 3): the program's first run (with --collect-images, from a
# fresh copy of the capture), its reuse run, the same two without images (kernel symbols only),
# and `perf report --sort dso,sym` with --no-children and call chains, with --no-children without
# them (-g none), and with --children. It prints the median wall time, CPU time and peak memory of
# each, each ratio against perf, and the load.
# BIN_DIR holds trelvis and trelvis-capturetool (default build/release/bin). Needs perf and root.
# RECORDING=FILE times an earlier perf.data of this machine instead of recording a new one, so
# that two builds can be compared on the same recording.
set -euo pipefail

seconds=${1:-30}
pairs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${3:-$root/build/release/bin}

if [[ $(id -u) -ne 0 ]]; then
    echo "bench-vs-perf: needs root for a system-wide recording" >&2
    exit 2
fi
if ! command -v perf > /dev/null; then
    echo "bench-vs-perf: needs perf" >&2
    exit 2
fi
for tool in trelvis trelvis-capturetool; do
    if [[ ! -x $bin/$tool ]]; then
        echo "bench-vs-perf: no $bin/$tool (build the release preset first)" >&2
        exit 2
    fi
done

work=$(mktemp -d /tmp/bench-vs-perf.XXXXXX)
echo "work folder: $work"

if [[ -n ${RECORDING:-} ]]; then
    cp "$RECORDING" "$work/perf.data"
else
    echo "recording $seconds s of the whole machine"
    # The workload: one busy process per core.
    "$root/scripts/busy-cores.sh" $((seconds + 1)) "$(nproc)" &
    workload_pid=$!
    perf record -q -a -g -F 4000 -e cpu-clock -o "$work/perf.data" -- sleep "$seconds"
    wait "$workload_pid"
fi
# The running kernel's symbols go with the recording, as a capture of the target carries them, so
# that the kernel frames resolve to functions as perf report resolves them.
"$bin/trelvis-capturetool" from-perf "$work/perf.data" "$work/capture" --kallsyms /proc/kallsyms > /dev/null

# run NAME COMMAND...: appends "NAME wall cpu peak_kib" to the results.
run() {
    local name=$1
    shift
    /usr/bin/time -f "$name %e %U %S %M" -a -o "$work/times" "$@" > /dev/null 2> "$work/last.err" \
        || { echo "bench-vs-perf: $name failed:" >&2; tail -5 "$work/last.err" >&2; exit 1; }
}

: > "$work/times"
for i in $(seq "$pairs"); do
    rm -rf "$work/run" && cp -a "$work/capture" "$work/run" && mkdir -p "$work/out"
    run first "$bin/trelvis" "$work/run" --collect-images -o "$work/out"
    run reuse "$bin/trelvis" "$work/run" -o "$work/out"
    rm -rf "$work/run" && cp -a "$work/capture" "$work/run"
    run first-no-images "$bin/trelvis" "$work/run" -o "$work/out"
    run reuse-no-images "$bin/trelvis" "$work/run" -o "$work/out"
    run perf-no-children perf report -i "$work/perf.data" --no-children --sort dso,sym --stdio
    run perf-no-chains perf report -i "$work/perf.data" --no-children -g none --sort dso,sym --stdio
    run perf-children perf report -i "$work/perf.data" --children --sort dso,sym --stdio
done

python3 - "$work/times" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(du -m "$work/perf.data" | cut -f1)" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, wall, user, system, peak = line.split()
    rows.setdefault(name, []).append((float(wall), float(user) + float(system), int(peak)))
median = {k: tuple(statistics.median(x[i] for x in v) for i in range(3)) for k, v in rows.items()}
base = median["perf-no-children"]
print(f"perf.data {sys.argv[3]} MB; load average {sys.argv[2]}; medians of {len(rows['first'])} runs")
print(f"{'run':18} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'wall / perf --no-children':>26}")
for name in ("first", "reuse", "first-no-images", "reuse-no-images", "perf-no-children", "perf-no-chains", "perf-children"):
    wall, cpu, peak = median[name]
    print(f"{name:18} {wall:8.2f} {cpu:8.2f} {peak / 1024:9.0f} {wall / base[0]:25.2f}x")
PY
