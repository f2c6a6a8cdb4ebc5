#!/usr/bin/env bash
# Shares 20 images of 5 MB through the real share extension (the whole process: start, type
# detection, copies, store, hand-off) and copies the same files with `cp --reflink=auto`, in the
# same run and on the same file system, alternating which goes first. Prints both medians and
# their ratio; the target is a ratio of at most 1.0.
#   Benchmarks/share-vs-cp.sh [PROGRAM] [ROUNDS]
set -euo pipefail
program=${1:-build/default/bin/VosselShareExtension}
rounds=${2:-11}
count=20
size=$((5 * 1024 * 1024))

work=$(mktemp -d "${TMPDIR:-/tmp}/vossel-bench-share-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/images"
for i in $(seq -w 1 "$count"); do
  # A JPEG header, so the content is an image, then incompressible bytes.
  { printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00'
    head -c $((size - 22)) /dev/urandom
    printf '\xff\xd9'; } > "$work/images/IMG_00$i.JPG"
done
images=("$work"/images/*.JPG)

now_us() { echo $(( $(date +%s%N) / 1000 )); }
share_once() {
  rm -rf "$work/device"
  local start; start=$(now_us)
  "$program" --device-root "$work/device" "${images[@]}" >/dev/null 2>"$work/share.err" || {
    echo "share failed:"; cat "$work/share.err"; exit 1; }
  echo $(( $(now_us) - start ))
}
cp_once() {
  rm -rf "$work/cp"; mkdir "$work/cp"
  local start; start=$(now_us)
  cp --reflink=auto "${images[@]}" "$work/cp/"
  echo $(( $(now_us) - start ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

share_once >/dev/null; cp_once >/dev/null   # warm the page cache and the program
shares=(); cps=()
for round in $(seq 1 "$rounds"); do
  if (( round % 2 )); then shares+=("$(share_once)"); cps+=("$(cp_once)")
  else cps+=("$(cp_once)"); shares+=("$(share_once)"); fi
done
share_median=$(median "${shares[@]}")
cp_median=$(median "${cps[@]}")
echo "sharing $count images of $((size / 1024 / 1024)) MB, $rounds rounds"
echo "  VosselShareExtension  median $(awk -v us="$share_median" 'BEGIN { printf "%.1f", us / 1000 }') ms"
echo "  cp --reflink=auto     median $(awk -v us="$cp_median" 'BEGIN { printf "%.1f", us / 1000 }') ms"
echo "  ratio                 $(awk -v a="$share_median" -v b="$cp_median" 'BEGIN { printf "%.2f", a / b }') (target <= 1.0)"
