#!/usr/bin/env bash
# Keeps COUNT cores busy for SECONDS, each with its own stack of calls (hashing, then compressing
# in Python), as a workload for the benchmarks' system-wide recordings.
#
#   scripts/busy-cores.sh SECONDS COUNT
set -euo pipefail

end=$((SECONDS + ${1:?seconds}))
for ((j = 0; j < ${2:?count}; j++)); do
    (while ((SECONDS < end)); do
        head -c 50000000 /dev/zero | sha256sum > /dev/null
        python3 -c 'import zlib; [zlib.compress(bytes(range(256)) * 4000) for _ in range(200)]'
    done) &
done
wait
