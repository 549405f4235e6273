#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# mvroi batch with RLE output only: the shapes drawn into a region and the
# RLE taken from its runs (no W x H image), against the mask path
# (MVROI_RLE_FROM_MASK=1: each inspection drawn into a mask, its set pixels
# counted and its RLE read from every pixel), from one run: COUNT
# inspections of 2048 x 1536 (a turned plate, two bores, an ellipse, a
# 12-vertex outline and a sector, moved and turned from one to the next),
# the best of REPEATS interleaved runs of each at --jobs 1 and the default
# jobs, the streams compared byte for byte, and the ratios printed.
# usage: bench/mvroi/rle_bench.sh [COUNT] [REPEATS] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-1000}
repeats=${2:-5}
work=${3:-build/bench-mvroi-rle}
mvroi=$PWD/build/linux/bin/mvroi
cmake --preset linux >/dev/null
cmake --build --preset linux -j 4 --target mvroi >/dev/null
rm -rf "$work"
mkdir -p "$work/in"

/usr/bin/python3 - "$work/in" "$count" <<'PY'
import json, math, sys
out, count = sys.argv[1], int(sys.argv[2])
for k in range(count):
    cx, cy, turn = 1024 + (k % 17) * 9 - 72, 768 + (k % 13) * 7 - 42, (k % 29) - 14
    def at(dx, dy):
        a = math.radians(turn)
        return [cx + dx * math.cos(a) - dy * math.sin(a), cy + dx * math.sin(a) + dy * math.cos(a)]
    outline = [at(500 * math.cos(2 * math.pi * j / 12) * (1 if j % 2 else 0.8),
                  300 * math.sin(2 * math.pi * j / 12)) for j in range(12)]
    shapes = [
        {"kind": "rect", "mode": "include", "center": at(0, 0), "width": 1400, "height": 800, "rotation": turn},
        {"kind": "circle", "mode": "exclude", "center": at(-450, 0), "radius": 120},
        {"kind": "circle", "mode": "exclude", "center": at(450, 0), "radius": 120},
        {"kind": "ellipse", "mode": "exclude", "center": at(0, -250), "radiusX": 220, "radiusY": 60, "rotation": turn},
        {"kind": "polygon", "mode": "include", "vertices": outline},
        {"kind": "sector", "mode": "exclude", "center": at(0, 150), "innerRadius": 60, "outerRadius": 200,
         "angle1": 200 + turn, "angle2": 340 + turn},
    ]
    with open(f"{out}/{k:05d}.json", "w") as f:
        json.dump({"image": {"width": 2048, "height": 1536}, "shapes": shapes}, f)
PY

declare -A seconds
# name, jobs (empty: default), then the environment for the run
batch() {
    local name=$1 jobs=$2 start end took
    shift 2
    start=$EPOCHREALTIME
    env "$@" "$mvroi" batch ${jobs:+--jobs "$jobs"} --quiet "$work/in" >"$work/$name.jsonl"
    end=$EPOCHREALTIME
    took=$(echo "$end - $start" | bc -l)
    if [ -z "${seconds[$name]:-}" ] || [ "$(echo "$took < ${seconds[$name]}" | bc -l)" -eq 1 ]; then
        seconds[$name]=$took
    fi
}
for ((k = 0; k < repeats; k++)); do
    batch mask-1 1 MVROI_RLE_FROM_MASK=1
    batch region-1 1 -u MVROI_RLE_FROM_MASK
    batch mask-default "" MVROI_RLE_FROM_MASK=1
    batch region-default "" -u MVROI_RLE_FROM_MASK
done
for jobs in 1 default; do
    cmp -s "$work/mask-$jobs.jsonl" "$work/region-$jobs.jsonl" ||
        { echo "the region path gave another stream (--jobs $jobs)" >&2; exit 1; }
done

echo "$count inspections of 2048 x 1536, RLE output only, best of $repeats; $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg)"
echo
echo "| jobs | mask path s | region path s | inspections/s (region) | mask / region |"
echo "|---|---:|---:|---:|---:|"
for jobs in 1 default; do
    m=${seconds[mask-$jobs]} r=${seconds[region-$jobs]}
    ratio=$(echo "scale=2; $m / $r" | bc -l)
    verdict=met
    [ "$(echo "$ratio >= 3" | bc -l)" -eq 1 ] || verdict="NOT met"
    printf '| %s | %.3f | %.3f | %.0f | %sx (target 3x: %s) |\n' "$jobs" "$m" "$r" "$(echo "$count / $r" | bc -l)" \
        "$ratio" "$verdict"
done
