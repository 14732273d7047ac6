#!/usr/bin/env bash
# Times the program's first run on recordings that use large images with full debug information
# beside `perf report --no-children`, and the analysis of the largest of those images alone.
#
#   scripts/bench-images-vs-perf.sh [--durations "5 15 30"] [--pairs N] [--bin DIR]
#       [--test-bin DIR] [--test-jobs N] [--work DIR]
#
# For each duration it records the whole machine (`perf record -a -g -F 4000 -e cpu-clock`) while
# copies of the test preset's test programs (sanitizer builds with their debug information, the
# largest several hundred MB) run on --test-jobs cores and a hashing and Python workload on the
# others, converts the recording with trelvis-capturetool from-perf (with the running kernel's
# symbols), then runs PAIRS interleaved pairs, their order alternating: the program's first run
# with --collect-images from a fresh copy of the capture (then its reuse run), and
# `perf report --no-children --sort dso,sym --stdio` with call chains. It prints each pair's and
# the median wall time, CPU time (user + system) and peak memory, their ratios against perf, and
# the load. Last it times `trelvis-imagetool extract` of the largest image the program collected,
# PAIRS times.
#
#   --durations LIST  recording lengths in seconds (default "5 15 30")
#   --pairs N         timed pairs per recording, and extract runs (default 3)
#   --bin DIR         a release tree's bin folder with trelvis, trelvis-capturetool and
#                     trelvis-imagetool (default build/release/bin)
#   --test-bin DIR    the test preset's bin folder, built to the end (default build/test/bin); its
#                     *_test programs are copied into the work folder and run from there
#   --test-jobs N     test programs running at once during a recording (default a third of the cores)
#   --work DIR        keep the recordings and the copied test programs in DIR and reuse those found
#                     there, so that another build can be timed on the same recordings (the other
#                     images a system-wide recording names are collected from where they are then);
#                     without it a fresh folder in /tmp is used and removed at the end
#
# Needs: perf allowed to record the whole machine (root, or perf_event_paranoid -1), the kernel's
# symbol addresses in /proc/kallsyms, GNU time (/usr/bin/time), python3, readelf, about 8 GB in the
# work folder's file system beside the copies of the test programs. A developer benchmark, not a test.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
durations="5 15 30"
pairs=3
bin=$root/build/release/bin
test_bin=$root/build/test/bin
test_jobs=$(( $(nproc) / 3 > 0 ? $(nproc) / 3 : 1 ))
work=

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed -n 's/^# \{0,1\}//p' >&2
    exit 2
}
fail() {
    echo "bench-images-vs-perf: $*" >&2
    exit 2
}

while (($#)); do
    case $1 in
        --durations) durations=${2:?}; shift 2 ;;
        --pairs) pairs=${2:?}; shift 2 ;;
        --bin) bin=${2:?}; shift 2 ;;
        --test-bin) test_bin=${2:?}; shift 2 ;;
        --test-jobs) test_jobs=${2:?}; shift 2 ;;
        --work) work=${2:?}; shift 2 ;;
        -h|--help) usage ;;
        *) echo "bench-images-vs-perf: unknown argument $1" >&2; usage ;;
    esac
done
for value in $durations "$pairs" "$test_jobs"; do
    [[ $value =~ ^[1-9][0-9]*$ ]] || fail "durations, pairs and test jobs are positive whole numbers, not '$value'"
done
[[ -n ${durations// /} ]] || fail "no durations given"

# Every prerequisite is checked before anything runs, and all that is missing said at once.
missing=()
for tool in perf readelf python3 timeout; do
    command -v "$tool" > /dev/null || missing+=("$tool is not installed")
done
[[ -x /usr/bin/time ]] || missing+=("GNU time (/usr/bin/time) is not installed")
for tool in trelvis trelvis-capturetool trelvis-imagetool; do
    [[ -x $bin/$tool ]] || missing+=("no $bin/$tool (build the release preset: cmake --preset release && cmake --build --preset release)")
done
if [[ -f $bin/../CMakeCache.txt ]]; then
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$bin/../CMakeCache.txt")
    [[ $build_type == Release ]] || missing+=("$bin is not a release tree (CMAKE_BUILD_TYPE=$build_type); use --bin")
fi
tests=()
if [[ -z $work || ! -d $work/testbin ]]; then
    [[ -d $test_bin ]] || missing+=("no test programs folder $test_bin (build the test preset, or use --test-bin)")
    if [[ -d $test_bin ]]; then
        # Largest first: those are the images the benchmark is about, and they start first.
        mapfile -t tests < <(find "$test_bin" -maxdepth 1 -type f -name '*_test' -perm -u+x -printf '%s %p\n' | sort -rn | cut -d' ' -f2-)
        ((${#tests[@]})) || missing+=("no *_test programs in $test_bin (has the test preset's build finished?)")
        if ((${#tests[@]})) && ! readelf -S -W "${tests[0]}" 2> /dev/null | grep -q '\.debug_info'; then
            missing+=("${tests[0]} has no debug information (the test preset builds with -g)")
        fi
    fi
fi
if ! kallsyms_first=$(head -1 /proc/kallsyms 2> /dev/null) || [[ $kallsyms_first =~ ^0+\  ]]; then
    missing+=("/proc/kallsyms hides the kernel's symbol addresses (run as root or set kernel.kptr_restrict=0)")
fi
probe=$(mktemp /tmp/bench-images-vs-perf-probe.XXXXXX)
if command -v perf > /dev/null && ! perf record -q -a -e cpu-clock -N -o "$probe" -- sleep 0.1 > "$probe.err" 2>&1; then
    missing+=("perf may not record the whole machine (run as root or set kernel.perf_event_paranoid=-1): $(head -3 "$probe.err" | tr '\n' ' ')")
fi
rm -f "$probe" "$probe.err" "$probe.old"
if ((${#missing[@]})); then
    printf 'bench-images-vs-perf: %s\n' "${missing[@]}" >&2
    exit 2
fi

if [[ -n $work ]]; then
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
    keep_work=1
else
    work=$(mktemp -d /tmp/bench-images-vs-perf.XXXXXX)
    keep_work=0
fi
# A run's capture copy, its collected images and their metadata take several GB, beside the copies
# of the test programs.
need_gb=8
if [[ ! -d $work/testbin ]]; then
    need_gb=$((need_gb + ($(du -cb "${tests[@]}" | tail -1 | cut -f1) >> 30) + 1))
fi
free_gb=$(df -P -BG "$work" | awk 'NR == 2 { sub("G", "", $4); print $4 }')
((free_gb >= need_gb)) || fail "only ${free_gb} GB free in $work's file system; needs about $need_gb GB"
echo "work folder: $work"

# The workload runs in a process group of its own, so that an interrupted benchmark stops it; the
# runs' copies go with it.
set -m
workload_pid=
clean_up() {
    if [[ -n $workload_pid ]]; then
        kill -- "-$workload_pid" 2> /dev/null || true
    fi
    rm -rf "$work/run" "$work/out" "$work/extract" "$work/testrun"
}
trap clean_up EXIT

# Copies, so that a rebuild of the test tree during the benchmark changes neither the recording's
# images nor a later rerun's.
if [[ ! -d $work/testbin ]]; then
    mkdir -p "$work/testbin.part"
    cp -p "${tests[@]}" "$work/testbin.part/"
    mv "$work/testbin.part" "$work/testbin"
    # Where the test programs find the sources they read, as CTest tells them.
    sed -n 's/^CMAKE_HOME_DIRECTORY:[A-Z]*=//p' "$test_bin/../CMakeCache.txt" 2> /dev/null > "$work/testbin/source-dir" || true
fi
mapfile -t tests < <(find "$work/testbin" -maxdepth 1 -type f -name '*_test' -printf '%s %p\n' | sort -rn | cut -d' ' -f2-)
((${#tests[@]})) || fail "no *_test programs in $work/testbin"
echo "test programs: $(for t in "${tests[@]}"; do printf '%s %d MB, ' "$(basename "$t")" $(($(stat -c %s "$t") >> 20)); done)"

# workload SECONDS: test_jobs workers run the test programs in turn (worker j starts with the j-th
# largest), each stopped when the time is up; the other cores hash and compress.
workload() {
    local end=$((SECONDS + $1 + 1)) count=${#tests[@]} others=$(($(nproc) - test_jobs))
    local source_dir
    source_dir=$(cat "$work/testbin/source-dir" 2> /dev/null || true)
    for ((j = 0; j < test_jobs; j++)); do
        (mkdir -p "$work/testrun/$j" && cd "$work/testrun/$j"
         export TMPDIR=$work/testrun/$j ASAN_OPTIONS=detect_leaks=0 TRELVIS_SOURCE_DIR=$source_dir
         for ((i = j; SECONDS < end - 1; i += test_jobs)); do
             timeout -k 1 $((end - SECONDS)) "${tests[i % count]}" --gtest_brief=1 > /dev/null 2>&1 || true
         done) 2> /dev/null &
    done
    if ((others > 0)); then
        "$root/scripts/busy-cores.sh" $(($1 + 1)) "$others" &
    fi
    wait
}

# run DURATION NAME PAIR COMMAND...: appends "DURATION NAME PAIR wall user system peak_kib".
run() {
    local duration=$1 name=$2 pair=$3
    shift 3
    /usr/bin/time -f "$duration $name $pair %e %U %S %M" -a -o "$work/times" "$@" > /dev/null 2> "$work/last.err" \
        || { echo "bench-images-vs-perf: $name failed:" >&2; tail -5 "$work/last.err" >&2; exit 1; }
}

: > "$work/times"
: > "$work/info"
# The largest image is kept in the work folder, so that a rerun on it extracts the same file even
# when the image it was collected from has changed since.
largest_size=0
if [[ -f $work/largest-image && -f $work/largest-image.name ]]; then
    largest_size=$(stat -c %s "$work/largest-image")
    largest_kept=1
else
    largest_kept=0
fi
for seconds in $durations; do
    rec=$work/rec-$seconds
    mkdir -p "$rec"
    if [[ ! -f $rec/perf.data ]]; then
        echo "recording $seconds s of the whole machine"
        workload "$seconds" &
        workload_pid=$!
        # No build-id cache: the images are read where they are, and nothing is left in ~/.debug.
        perf record -q -a -g -F 4000 -e cpu-clock -N -o "$rec/perf.data.part" -- sleep "$seconds"
        wait "$workload_pid" || true
        workload_pid=
        rm -rf "$work/testrun"
        mv "$rec/perf.data.part" "$rec/perf.data"
    else
        echo "reusing the $seconds s recording $rec/perf.data"
    fi
    rm -rf "$rec/capture"
    "$bin/trelvis-capturetool" from-perf "$rec/perf.data" "$rec/capture" --kallsyms /proc/kallsyms > /dev/null
    samples=$(perf report -i "$rec/perf.data" --stats 2> /dev/null | awk '/^ *SAMPLE events:/ { print $3; exit }')
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    for ((pair = 1; pair <= pairs; pair++)); do
        echo "  pair $pair of $pairs"
        trelvis_pair() {
            rm -rf "$work/run" "$work/out" && cp -a "$rec/capture" "$work/run" && mkdir -p "$work/out"
            run "$seconds" first "$pair" "$bin/trelvis" "$work/run" --collect-images -o "$work/out"
            run "$seconds" reuse "$pair" "$bin/trelvis" "$work/run" -o "$work/out"
        }
        perf_pair() {
            run "$seconds" perf "$pair" perf report -i "$rec/perf.data" --no-children --sort dso,sym --stdio
        }
        if ((pair % 2)); then trelvis_pair; perf_pair; else perf_pair; trelvis_pair; fi
        if ((pair == 1)); then
            # What the program collected: the images it analysed.
            read -r count bytes < <(find "$work/run/images" -type f -printf '%s\n' 2> /dev/null | awk '{ n++; s += $1 } END { printf "%.0f %.0f\n", n, s }')
            read -r size path < <(find "$work/run/images" -type f -printf '%s %p\n' 2> /dev/null | sort -rn | head -1) || true
            name=$(basename "${path:-none}")
            echo "    largest images collected: $(find "$work/run/images" -type f -printf '%s %P\n' 2> /dev/null | sort -rn | head -5 | awk '{ printf "%s %d MB, ", $2, $1 / 1048576 }')"
            if [[ -n ${path:-} ]] && ((!largest_kept && size > largest_size)); then
                cp "$path" "$work/largest-image"
                largest_size=$size
                echo "$name" > "$work/largest-image.name"
            fi
            echo "$seconds $(($(stat -c %s "$rec/perf.data") >> 20)) ${samples:-0} $count $((bytes >> 20)) $name $((${size:-0} >> 20))" >> "$work/info"
        fi
    done
    rm -rf "$work/run" "$work/out"
    echo "$seconds load $load_before / $(cut -d' ' -f1-3 /proc/loadavg)" >> "$work/info"
done

if ((largest_size > 0)); then
    echo "extracting the largest image, $(cat "$work/largest-image.name")"
    for ((pair = 1; pair <= pairs; pair++)); do
        rm -rf "$work/extract"
        run extract extract "$pair" "$bin/trelvis-imagetool" extract "$work/largest-image" "$work/extract"
    done
    echo "extract $(cat "$work/largest-image.name") $((largest_size >> 20)) $(($(du -sb "$work/extract" | cut -f1) >> 20)) $(nproc)" >> "$work/info"
    rm -rf "$work/extract"
fi

python3 - "$work/times" "$work/info" "$durations" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    duration, name, pair, wall, user, system, peak = line.split()
    times.setdefault((duration, name), []).append((int(pair), float(wall), float(user) + float(system), int(peak) / 1024))
info, load, extract = {}, {}, None
for line in open(sys.argv[2]):
    f = line.split()
    if f[0] == "extract":
        extract = f[1:]
    elif f[1] == "load":
        load[f[0]] = " ".join(f[2:])
    else:
        info[f[0]] = f[1:]

def median(rows):
    return tuple(statistics.median(r[i] for r in rows) for i in (1, 2, 3))

def figures(w, c, m):
    return f"{w:8.2f} {c:8.2f} {m:9.0f}"

summary = []
for duration in sys.argv[3].split():
    if duration not in info:
        print(f"\n{duration} s recording: no figures")
        continue
    perf_mb, samples, count, images_mb, largest, largest_mb = info[duration]
    first, perf, reuse = (sorted(times[(duration, n)]) for n in ("first", "perf", "reuse"))
    print(f"\n{duration} s recording: perf.data {perf_mb} MB, {int(samples):,} samples; {count} images "
          f"collected ({images_mb} MB, the largest {largest} {largest_mb} MB); load average {load[duration]}")
    print(f"{'pair':6} {'trelvis first run, with images':>27} | {'perf report --no-children':>27} | {'trelvis / perf':>22}")
    print(f"{'':6} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} | {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} | {'wall':>6} {'cpu':>6} {'peak':>6}")
    for (pair, *t), (_, *p) in zip(first, perf):
        print(f"{pair:<6} {figures(*t)} | {figures(*p)} | {t[0] / p[0]:6.2f} {t[1] / p[1]:6.2f} {t[2] / p[2]:6.2f}")
    t, p, r = median(first), median(perf), median(reuse)
    print(f"{'median':6} {figures(*t)} | {figures(*p)} | {t[0] / p[0]:6.2f} {t[1] / p[1]:6.2f} {t[2] / p[2]:6.2f}")
    print(f"reuse run (median): {r[0]:.2f} s wall, {r[1]:.2f} s cpu, {r[2]:.0f} MiB; first / reuse {t[0] / r[0]:.1f}x")
    summary.append(f"| {duration} s, {count} images ({images_mb} MB; the largest {largest} {largest_mb} MB) "
                   f"| {t[0]:.1f} s wall, {t[1]:.1f} s CPU, {t[2]:,.0f} MiB | {p[0]:.1f} s, {p[1]:.1f} s CPU, {p[2]:,.0f} MiB "
                   f"| {t[0] / p[0]:.2f}x wall, {t[1] / p[1]:.2f}x CPU, {t[2] / p[2]:.2f}x memory |")
print("\n| recording | trelvis first run, with images | `perf report --no-children --sort dso,sym` | trelvis / perf |")
print("|---|---|---|---|")
print("\n".join(summary))
if extract:
    name, size_mb, metadata_mb, cores = extract
    runs = sorted(times[("extract", "extract")])
    w, c, m = median(runs)
    each = ", ".join(f"{x[1]:.2f} s" for x in runs)
    print(f"\nthe largest image alone, trelvis-imagetool extract {name} ({size_mb} MB, {metadata_mb} MB of metadata), "
          f"median of {len(runs)}: {w:.2f} s wall, {c:.2f} s CPU ({c / w:.1f} of {cores} cores), {m:,.0f} MiB peak (walls {each})")
PY

if ((keep_work)); then
    echo "kept $work (recordings, test programs); rerun with --work $work to time another build on them"
else
    rm -rf "$work"
fi
