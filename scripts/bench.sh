#!/usr/bin/env bash
# Builds the benchmarks and prints each figure with its ratio against a reference measured in
# the same run:
#   open    (openLibrary) against parsing the same library.json with Python's json module
#   save    against Python writing the same list with json.dump, flushed and renamed the same way
#   lookups (1,000 GETs of a 4 KiB track through serveMedia, last track of the list) against
#           1,000 plain open/read/close of the same file
#   bridge  (the page's Library call in a real WebKitGTK view, answer as JSON text the page
#           parses, under Xvfb) against the page's own part alone (parsing the same text and
#           turning it into tracks); at 10,000 tracks
#           also the previous transport (a value built in the shell and copied to the web process)
#   lookup  (1,000 Desktop::lookup of random tracks by id) against the same lookups in a plain
#           hash map from id to track
#   import  (importFile of one 512 MiB MP3) against cp, cp followed by sync of the copy (import
#           flushes its copy to disk), sha256sum and openssl's SHA-256 of the same file; best of
#           two runs each
#   album   (importFile of every file of a folder of $ORLUNE_BENCH_ALBUM_FILES files of ~4 MB,
#           2,000 by default) against cp -r of the folder followed by sync
#   big library: an Import of an album of 20 files and Imports of one file each, per file, into
#           a 100,000-song library against the same into an empty one (alternating rounds,
#           medians); where a save of 100,000 songs goes (encoding, writing, syncing, renaming);
#           and the longest a lookup (what media requests, Library and the floating player do)
#           waits while a Remove saves that library, against the save itself
# Work files go to a folder under /tmp (or $ORLUNE_BENCH_DIR) and are deleted at the end.
# Usage: scripts/bench.sh [sections: library import big-library folder; all by default]
set -euo pipefail
sections=" ${*:-library import big-library folder} "
want() { [[ "$sections" == *" $1 "* ]]; }
cd "$(dirname "$0")/.."
scripts/setup.sh --test
scripts/build.sh build-bench -DORLUNE_BUILD_BENCH=ON -DORLUNE_BUILD_TESTS=OFF -DORLUNE_BUILD_APP=OFF
bench="$PWD/build-bench/bench/orlune_bench"
bridge_bench="$PWD/build-bench/bench/orlune_bridge_bench"
python=/usr/bin/python3
rounds=5

work=$(mktemp -d "${ORLUNE_BENCH_DIR:-/tmp}/orlune-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# "name seconds" lines of a program's output -> the seconds of name.
figure() { awk -v name="$1" '$1 == name { print $2 }' <<<"$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
report() {  # label seconds reference-label reference-seconds
  printf '%-34s %10.3f ms   %-26s %10.3f ms   ratio %s\n' "$1" "$(awk -v s="$2" 'BEGIN{print s*1000}')" \
    "$3" "$(awk -v s="$4" 'BEGIN{print s*1000}')" "$(ratio "$2" "$4")"
}

python_reference() {  # library.json rounds -> "parse S" and "dump S"
  "$python" - "$1" "$2" <<'PY'
import json, os, sys, time
path, rounds = sys.argv[1], int(sys.argv[2])
def best(work):
    times = []
    for _ in range(rounds):
        start = time.perf_counter(); work(); times.append(time.perf_counter() - start)
    return min(times)
data = None
def parse():
    global data
    with open(path, 'rb') as f:
        data = json.load(f)
print('parse %.6f' % best(parse))
folder = os.path.dirname(path)
def dump():
    temp = os.path.join(folder, '.python-dump')
    with open(temp, 'w', encoding='utf-8') as f:
        json.dump(data, f, indent=2)
        f.flush(); os.fsync(f.fileno())
    os.replace(temp, os.path.join(folder, 'python.json'))
    fd = os.open(folder, os.O_RDONLY); os.fsync(fd); os.close(fd)
print('dump %.6f' % best(dump))
PY
}

if want library; then
echo "== library"
for count in 10000 100000; do
  dir="$work/library-$count"
  "$bench" make-library "$dir" "$count"
  ours=$("$bench" library "$dir" "$rounds")
  reference=$(python_reference "$dir/library.json" "$rounds")
  echo "-- $count tracks ($(stat -c %s "$dir/library.json") bytes of library.json)"
  report "open (openLibrary)" "$(figure open "$ours")" "python json.load" "$(figure parse "$reference")"
  report "save" "$(figure save "$ours")" "python json.dump+fsync" "$(figure dump "$reference")"
  report "1,000 lookups (GET 4 KiB)" "$(figure lookups "$ours")" "1,000 open/read/close" "$(figure plain_reads "$ours")"
  report "1,000 Desktop::lookup by id" "$(figure lookup "$ours")" "1,000 hash map lookups" "$(figure map_lookup "$ours")"
  bridge_args=("$dir" 3)
  ((count > 20000)) && bridge_args+=(text-only)
  bridge=$(HOME="$work/home" xvfb-run -a "$bridge_bench" "${bridge_args[@]}")
  report "Library round trip (page)" "$(figure text "$bridge")" "the page's part alone" "$(figure parse "$bridge")"
  report "  of it the back end's encoding" "$(figure encode "$bridge")" "the page's part alone" "$(figure parse "$bridge")"
  if ((count <= 20000)); then
    report "  previous transport (value)" "$(figure value "$bridge")" "the page's part alone" "$(figure parse "$bridge")"
  fi
  rm -rf "$dir"
done
fi

if want import; then
echo "== import of one 512 MiB file"
# Wall-clock seconds of a command, its output discarded.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }'
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# A real tagged MP3 head followed by random bytes up to 512 MiB: the tag reader finds the tag
# at the start as in any real song, and neither the copy nor the hash can take short cuts over
# holes or zeros.
source_file="$work/big.mp3"
sox -q -n -r 44100 -c 2 "$work/tone.wav" synth 1 sine 440
lame --quiet "$work/tone.wav" "$source_file"
mid3v2 -t "Benchmark" -a "Orlune" -A "Big Files" "$source_file" >/dev/null
cp "$source_file" "$work/tone.mp3"
head -c $((512 * 1024 * 1024 - $(stat -c %s "$source_file"))) /dev/urandom >>"$source_file"
cat "$source_file" >/dev/null  # every contender starts with the file in the page cache

best_import="" best_cp="" best_cp_sync="" best_sha="" best_openssl=""
for round in 1 2; do
  rm -rf "$work/import-library" "$work/copy"
  t=$(figure import "$("$bench" import "$work/import-library" "$source_file")")
  best_import=$(smaller "$best_import" "$t")
  best_cp=$(smaller "$best_cp" "$(seconds cp "$source_file" "$work/copy")")
  rm -f "$work/copy"
  best_cp_sync=$(smaller "$best_cp_sync" "$(seconds sh -c 'cp "$1" "$2" && sync "$2"' sh "$source_file" "$work/copy")")
  rm -f "$work/copy"
  best_sha=$(smaller "$best_sha" "$(seconds sha256sum "$source_file")")
  best_openssl=$(smaller "$best_openssl" "$(seconds openssl dgst -sha256 "$source_file")")
done
rm -rf "$work/import-library" "$work/copy" "$source_file"
report "import (copy+hash+fsync+tags)" "$best_import" "cp" "$best_cp"
report "import (copy+hash+fsync+tags)" "$best_import" "cp + sync of the copy" "$best_cp_sync"
report "import (copy+hash+fsync+tags)" "$best_import" "sha256sum" "$best_sha"
report "import (copy+hash+fsync+tags)" "$best_import" "openssl dgst -sha256" "$best_openssl"
fi

# A small real tagged MP3, the head of every generated song below.
[[ -f "$work/tone.mp3" ]] || {
  sox -q -n -r 44100 -c 2 "$work/tone.wav" synth 1 sine 440
  lame --quiet "$work/tone.wav" "$work/tone.mp3"
  mid3v2 -t "Benchmark" -a "Orlune" -A "Big Files" "$work/tone.mp3" >/dev/null
}

if want big-library; then
echo "== imports into a 100,000-song library against an empty one (load average $(cut -d' ' -f1-3 /proc/loadavg))"
mkdir -p "$work/ratio-empty"
"$bench" make-library "$work/ratio-big" 100000
imports=$("$bench" import-ratio "$work/ratio-empty" "$work/ratio-big" "$work/tone.mp3" 5)
report "album of 20, per file, 100,000" "$(figure album_big "$imports")" "the same, empty library" "$(figure album_empty "$imports")"
report "one file per Import, 100,000" "$(figure single_big "$imports")" "the same, empty library" "$(figure single_empty "$imports")"
parts=$("$bench" save-parts "$work/ratio-big" 3)
whole=$(figure whole_save "$parts")
for part in encode write sync rename; do
  report "  save of 100,000: $part" "$(figure "$part" "$parts")" "whole save" "$whole"
done
wait_figures=$("$bench" save-wait "$work/ratio-big")
report "longest lookup during a save" "$(figure longest_wait "$wait_figures")" "the save (Remove)" "$(figure save_remove "$wait_figures")"
report "longest lookup during a save" "$(figure longest_wait "$wait_figures")" "longest lookup, no save" "$(figure longest_wait_without_save "$wait_figures")"
rm -rf "$work/ratio-empty" "$work/ratio-empty-staging" "$work/ratio-big"
fi

want folder || exit 0
album_files=${ORLUNE_BENCH_ALBUM_FILES:-2000}
echo "== import of a folder of $album_files files of ~4 MB"
# Every file a real tagged MP3 head, then 4 MiB of random bytes and its own number, so that no
# two files share an id. The folder is read once before timing, as above.
album="$work/album"
mkdir -p "$album"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/block"
for ((i = 0; i < album_files; i++)); do
  name=$(printf '%s/%05d.mp3' "$album" "$i")
  cat "$work/tone.mp3" "$work/block" >"$name"
  printf '%d' "$i" >>"$name"
done
cat "$album"/* >/dev/null
rm -rf "$work/import-library" "$work/copy"
album_import=$(figure import_folder "$("$bench" import-folder "$work/import-library" "$album")")
album_cp=$(seconds sh -c 'cp -r "$1" "$2" && sync "$2"/*' sh "$album" "$work/copy")
rm -rf "$work/import-library" "$work/copy" "$album"
report "import of the folder" "$album_import" "cp -r + sync of the copies" "$album_cp"
