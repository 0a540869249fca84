#!/usr/bin/env bash
# The thumbnail step against libvips's vipsthumbnail, as whole processes on
# the same machine: the time of a 6000 x 4000 JPEG to 1200 wide (medians of
# alternating runs), and the peak memory (maximum resident set, from
# /usr/bin/time -v) of a 64-Mpixel JPEG to 25 %; then a batch of 40 JPEGs
# of 4000 x 3000 to 800 wide against vipsthumbnail on every core, in time
# and summed memory. Not a test: it prints the figures and their ratios.
#
#     cmake --preset native && cmake --build build/native -j6 --target pixvane
#     apt-get install libvips-tools imagemagick time
#     bench/thumbnail_vs_vips.sh [build/native/bin/pixvane] [photo.jpg]
#
# The inputs are made from a real photograph (by default matplotlib's sample
# portrait), scaled up with ImageMagick, given some noise so that it is not
# smoother than a camera's, and saved at quality 90.
set -euo pipefail

pixvane=${1:-build/native/bin/pixvane}
photo=${2:-/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg}
runs=${RUNS:-9}
for tool in "$pixvane" vipsthumbnail convert /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/thumbnail-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

make_jpeg() {  # WIDTH HEIGHT OUT
    convert "$photo" -resize "$1x$2!" -attenuate 0.4 +noise Gaussian -quality 90 "$3"
}
make_jpeg 6000 4000 "$work/6000.jpg"
make_jpeg 9800 6530 "$work/64m.jpg"  # 64.0 million pixels

now() { date +%s%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# One run's wall time in milliseconds.
timed() {
    local start end
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    echo $(((end - start) / 1000000))
}

ours=() theirs=()
for ((i = 0; i < runs; i++)); do
    ours+=("$(timed "$pixvane" "$work/6000.jpg" thumbnail 1200x -o "$work/ours.jpg" --overwrite)")
    theirs+=("$(timed vipsthumbnail "$work/6000.jpg" -s 1200 -o "$work/theirs.jpg")")
done
ours_ms=$(printf '%s\n' "${ours[@]}" | median)
theirs_ms=$(printf '%s\n' "${theirs[@]}" | median)

# Peak memory: the largest of three runs each (the first one warms the
# page cache).
peak() {
    local best=0 kib
    for ((i = 0; i < 3; i++)); do
        kib=$(/usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }')
        ((kib > best)) && best=$kib
    done
    echo "$best"
}
ours_kib=$(peak "$pixvane" "$work/64m.jpg" thumbnail 25% -o "$work/ours64.jpg" --overwrite)
theirs_kib=$(peak vipsthumbnail "$work/64m.jpg" -s 2450 -o "$work/theirs64.jpg")

# A batch: 40 JPEGs of 4000 x 3000 to 800 wide, ours in one process (its
# own job count), vipsthumbnail seven files a process on every core, as
# its users run it. Memory is the sum of every process's peak.
mkdir -p "$work/batch" "$work/ours-batch" "$work/theirs-batch"
make_jpeg 4000 3000 "$work/batch/0.jpg"
for ((i = 1; i < 40; i++)); do cp "$work/batch/0.jpg" "$work/batch/$i.jpg"; done
cores=$(nproc)
vips_batch() {
    rm -f "$work/theirs-batch/"*
    printf '%s\n' "$work"/batch/*.jpg |
        xargs -P "$cores" -n 7 /usr/bin/time -f %M -a -o "$work/vips-kib" vipsthumbnail -s 800 \
            -o "$work/theirs-batch/%s.jpg"
}
ours_batch() { "$pixvane" "$work/batch/" thumbnail 800x -o "$work/ours-batch/" --overwrite --quiet; }
batch_runs=$(((runs + 1) / 2))
ours_b=() theirs_b=()
for ((i = 0; i < batch_runs; i++)); do
    ours_b+=("$(timed ours_batch)")
    theirs_b+=("$(timed vips_batch)")
done
ours_batch_ms=$(printf '%s\n' "${ours_b[@]}" | median)
theirs_batch_ms=$(printf '%s\n' "${theirs_b[@]}" | median)
ours_batch_kib=$(/usr/bin/time -f %M "$pixvane" "$work/batch/" thumbnail 800x -o "$work/ours-batch/" --overwrite \
    --quiet 2>&1 >/dev/null | tail -1)
rm -f "$work/vips-kib"
vips_batch >/dev/null 2>&1
theirs_batch_kib=$(awk '{ s += $1 } END { print s }' "$work/vips-kib")

echo "6000 x 4000 JPEG to 1200 wide, medians of $runs alternating runs:"
echo "  pixvane thumbnail 1200x: ${ours_ms} ms"
echo "  vipsthumbnail -s 1200:   ${theirs_ms} ms"
awk -v a="$ours_ms" -v b="$theirs_ms" 'BEGIN { printf "  ratio: %.2f (target at most 0.40)\n", a / b }'
echo "64-Mpixel JPEG (9800 x 6530) to 25 %, peak resident memory:"
echo "  pixvane thumbnail 25%:   $((ours_kib / 1024)) MiB"
echo "  vipsthumbnail -s 2450:   $((theirs_kib / 1024)) MiB"
awk -v a="$ours_kib" -v b="$theirs_kib" 'BEGIN { printf "  ratio: %.2f (target at most 1.20)\n", a / b }'
echo "40 JPEGs of 4000 x 3000 to 800 wide, medians of $batch_runs alternating runs:"
echo "  pixvane DIR thumbnail 800x (one process):      ${ours_batch_ms} ms, peak $((ours_batch_kib / 1024)) MiB"
echo "  vipsthumbnail -s 800, xargs -P$cores -n 7:      ${theirs_batch_ms} ms, peaks summed $((theirs_batch_kib / 1024)) MiB"
awk -v a="$ours_batch_ms" -v b="$theirs_batch_ms" 'BEGIN { printf "  time ratio: %.2f (target at most 0.50)\n", a / b }'
awk -v a="$ours_batch_kib" -v b="$theirs_batch_kib" 'BEGIN { printf "  memory ratio: %.2f (target at most 1.00)\n", a / b }'
