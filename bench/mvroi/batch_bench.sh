#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# mvroi batch against one process per inspection, from one run: COUNT
# inspections made from the examples (turned and moved copies, a third at
# another image size), drawn
#   - by one `mvroi FILE` per inspection, one after the other,
#   - by the same single runs under `xargs -P 8`,
#   - by `mvroi batch` with --jobs 1, 2, 4, 8 and the default,
# once with standard output only and once writing every mask as a PNG file,
# and the ratios printed against the targets.
# usage: bench/mvroi/batch_bench.sh [COUNT] [WORK_DIR]
#   (builds mvroi with the linux preset first; WORK_DIR defaults to
#   build/bench-mvroi, on the file system a user's masks would go to)
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-1000}
work=${2:-build/bench-mvroi}
mvroi=$PWD/build/linux/bin/mvroi
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${BATCH_BENCH_PACKAGES[@]}"
cmake --preset linux >/dev/null
cmake --build --preset linux -j 6 --target mvroi >/dev/null
rm -rf "$work"
mkdir -p "$work/in"
work=$(cd "$work" && pwd)

python3 - "$work/in" "$count" <<'PY'
import json, sys
out, count = sys.argv[1], int(sys.argv[2])
bases = [json.load(open(f"examples/{n}.json")) for n in ("rotated_part", "ring_gauge", "outline_keepout")]
for k in range(count):
    v = json.loads(json.dumps(bases[k % 3]))
    frame = v["frames"][0]
    frame["origin"] = [frame["origin"][0] + (k % 17) - 8, frame["origin"][1] + (k % 13) - 6]
    frame["angle"] = frame.get("angle", 0) + (k % 29) - 14
    if k % 3 == 1:
        v["image"] = {"width": 400, "height": 300}
    with open(f"{out}/{k:05d}.json", "w") as f:
        json.dump(v, f)
PY

declare -A seconds
repeats=5
run() { # name, times, command...: the best of `times` runs
    local name=$1 times=$2 start end took k
    shift 2
    for ((k = 0; k < times; k++)); do
        start=$EPOCHREALTIME
        "$@"
        end=$EPOCHREALTIME
        took=$(echo "$end - $start" | bc -l)
        if [ $k -eq 0 ] || [ "$(echo "$took < ${seconds[$name]}" | bc -l)" -eq 1 ]; then seconds[$name]=$took; fi
    done
}

# $1: "files" (every run writes every mask as PNG) or "stream" (single runs
# print their summary, batches their JSON Lines with the RLE masks).
sequential() {
    mkdir -p "$work/$1-seq"
    for f in "$work"/in/*.json; do
        if [ "$1" = files ]; then "$mvroi" "$f" --mask "$work/$1-seq/$(basename "$f" .json).png" >/dev/null
        else "$mvroi" "$f" >/dev/null; fi
    done
}
parallel_singles() {
    mkdir -p "$work/$1-xargs"
    if [ "$1" = files ]; then
        (cd "$work/in" && ls | sed 's/\.json$//' |
            xargs -P 8 -I{} "$mvroi" {}.json --mask "$work/$1-xargs/{}.png" >/dev/null)
    else
        (cd "$work/in" && ls | xargs -P 8 -n 1 "$mvroi" >/dev/null)
    fi
}
batches=0
batch() { # variant, jobs (empty: default); every run writes fresh files made beforehand
    batches=$((batches + 1))
    local out=$work/$1-batch-${2:-default}
    if [ "$1" = files ]; then
        "$mvroi" batch ${2:+--jobs "$2"} --quiet --masks "$work/masks-$batches" "$work/in" >"$out-$batches.jsonl"
    else
        "$mvroi" batch ${2:+--jobs "$2"} --quiet "$work/in" >"$out-$batches.jsonl"
    fi
    ln -sf "$out-$batches.jsonl" "$out.jsonl"
}

ratio() { echo "scale=1; ${seconds[$1]} / ${seconds[$2]}" | bc -l; }
check() { # label, ratio, target
    local verdict=met
    [ "$(echo "$2 >= $3" | bc -l)" -eq 1 ] || verdict="NOT met"
    printf '%-44s %6sx (target %sx: %s)\n' "$1" "$2" "$3" "$verdict"
}

echo "$count inspections, $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg) at the start"
for k in $(seq 1 $((2 * 5 * repeats))); do mkdir -p "$work/masks-$k"; done
for variant in stream files; do
    run sequential 1 sequential $variant
    run "xargs -P 8" 1 parallel_singles $variant
    for j in 1 2 4 8; do run "batch --jobs $j" $repeats batch $variant "$j"; done
    run "batch (default jobs)" $repeats batch $variant ""
    for j in 2 4 8 default; do
        cmp -s "$work/$variant-batch-1.jsonl" "$work/$variant-batch-$j.jsonl" ||
            { echo "batch --jobs $j gave another stream" >&2; exit 1; }
    done
    echo
    if [ $variant = stream ]; then
        echo "Standard output only: single runs print their summary, batches the JSON Lines with each mask as RLE"
        echo "(single runs: one pass; batches: the best of $repeats)"
    else
        echo "Mask files: every run writes every mask as PNG (single runs: --mask, synced each; batches: --masks)"
        echo "(single runs: one pass; batches: the best of $repeats, each into a fresh folder)"
        [ "$(ls "$work/masks-$batches" | wc -l)" -eq "$count" ] || { echo "batch wrote too few masks" >&2; exit 1; }
    fi
    echo
    echo "| run | seconds | inspections/s | vs sequential |"
    echo "|---|---:|---:|---:|"
    for name in sequential "xargs -P 8" "batch --jobs 1" "batch --jobs 2" "batch --jobs 4" "batch --jobs 8" \
        "batch (default jobs)"; do
        printf '| %s | %.3f | %.0f | %sx |\n' "$name" "${seconds[$name]}" \
            "$(echo "$count / ${seconds[$name]}" | bc -l)" "$(ratio sequential "$name")"
    done
    echo
    check "batch (default jobs) vs sequential singles" "$(ratio sequential "batch (default jobs)")" 20
    check "batch (default jobs) vs xargs -P 8 singles" "$(ratio "xargs -P 8" "batch (default jobs)")" 2
    check "batch --jobs 8 vs batch --jobs 1" "$(ratio "batch --jobs 1" "batch --jobs 8")" 5
done
