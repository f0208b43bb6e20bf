#!/usr/bin/env bash
# Cold start and idle memory of the real program against a bare WebKitGTK 4.1 window showing a
# trivial page (bench/startup/bare_window.c, built here with pkg-config), under Xvfb with a
# session bus and no window manager.
# Start times are medians of N runs, from exec to:
#   first content: the first frame of the main window's area with at least three distinct
#     colours (the black root and the window's flat background make two), polled from outside
#     every ~10 ms with shared-memory grabs;
#   visually complete: the last change in that area before it stays still for 2 s. Boot shows
#     Home, where the library's own rows are below the fold at 1190 × 800: this is when boot has
#     finished drawing what the user sees, after the library's answer has been drawn.
# A first start uses a fresh HOME; a second start the same HOME right after the first one ended.
# Each is measured with an empty library, with 2,000 and with 100,000 generated tracks (ids only:
# the files need not exist); the 100,000-track rows also give their difference to the empty
# library, measured in the same run.
# Memory: PSS of the whole process tree (main, web, network processes and any helpers) after
# 20 s idle, median of N runs; also the tree's own (private) pages, which other programs on the
# machine do not change.
# Usage: bench/startup.sh [build folder] [runs] [parts: "start memory" by default]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
runs="${2:-5}"
parts="${3:-start memory}"
program="$build/orlune"
[[ -x "$program" ]] || { echo "build $program first" >&2; exit 1; }
settle_ms=2000
# The main window's rectangle (1190 × 800, centred on a 1280 × 860 screen) below the floating
# player's pill, which the program shows at the top of the screen.
region=(45 80 1190 750)
timeout_ms=30000
idle_seconds=${ORLUNE_BENCH_IDLE:-20}

work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

gcc -O2 -o "$work/paint_watch" bench/startup/paint_watch.c $(pkg-config --cflags --libs x11 xext)
gcc -O2 -o "$work/bare_window" bench/startup/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

Xvfb -displayfd 3 -screen 0 1280x860x24 -br -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
until [[ -s "$work/display" ]]; do sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
until xdpyinfo >/dev/null 2>&1; do sleep 0.1; done
export XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null & pids+=($!)
until [[ -s "$work/bus" ]]; do sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"

# A fresh HOME with its XDG folders; prints its path.
fresh_home() {
  local home
  home="$(mktemp -d "$work/home.XXXX")"
  mkdir -p "$home/config" "$home/data" "$home/cache"
  echo "$home"
}

# A library of N generated tracks in the given HOME.
generate_library() {
  mkdir -p "$1/config/Orlune Music"
  python3 - "$1/config/Orlune Music/library.json" "$2" <<'PY'
import hashlib, json, sys
path, count = sys.argv[1], int(sys.argv[2])
tracks = [{"id": hashlib.sha256(str(i).encode()).hexdigest(), "title": f"Song {i:04d}",
           "artist": f"Artist {i % 97}", "album": f"Album {i % 211}", "ext": ".mp3", "art": ""}
          for i in range(count)]
json.dump(tracks, open(path, "w"))
PY
}

source bench/process_tree.sh

# Ends a started program and waits until its whole tree is gone (the next start must not find
# it still running and hand over to it).
stop() {
  local processes
  processes=$(process_tree "$1")
  kill "$1" 2>/dev/null || true
  while kill -0 "$1" 2>/dev/null; do sleep 0.05; done
  for pid in $processes; do while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done; done
}

# Starts a program in HOME and watches it paint; prints "pid first complete" (ms).
watch() {
  local home="$1"
  shift
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    "$work/paint_watch" "${region[@]}" "$settle_ms" "$timeout_ms" "$@"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Start times of one program: first and second start, N times, each pair in a fresh HOME.
# Args: name tracks command...
declare -A figure
time_starts() {
  local name="$1" tracks="$2" home pid first complete run
  shift 2
  : >"$work/$name.first"
  : >"$work/$name.second"
  for ((run = 0; run < runs; run++)); do
    home=$(fresh_home)
    ((tracks > 0)) && generate_library "$home" "$tracks"
    for which in first second; do
      read -r pid first complete < <(watch "$home" "$@")
      echo "$first $complete" >>"$work/$name.$which"
      stop "$pid"
    done
  done
  for which in first second; do
    figure[$name-$which-paint]=$(cut -d' ' -f1 "$work/$name.$which" | median)
    figure[$name-$which-complete]=$(cut -d' ' -f2 "$work/$name.$which" | median)
    echo "  $name $which start (first content, visually complete) ms: $(tr '\n' ';' <"$work/$name.$which")" >&2
  done
}

# PSS of the whole tree after the idle time, in MB (median of the runs), with the share of each
# process name in every run.
# Args: name tracks command...
idle_memory() {
  local name="$1" tracks="$2" home pid first complete total private pss processes parts run
  shift 2
  : >"$work/$name.pss"
  : >"$work/$name.private"
  for ((run = 0; run < runs; run++)); do
    home=$(fresh_home)
    ((tracks > 0)) && generate_library "$home" "$tracks"
    read -r pid first complete < <(watch "$home" "$@")
    sleep "$idle_seconds"
    processes=$(process_tree "$pid")
    total=0
    private=0
    parts=""
    for p in $processes; do
      read -r pss own < <(awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { own += $2 }
        END { print pss + 0, own + 0 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0 0)
      total=$((total + pss))
      private=$((private + own))
      parts+="$(cut -c1-15 "/proc/$p/comm" 2>/dev/null) $((pss / 1024)) (own $((own / 1024))); "
    done
    echo $((total / 1024)) >>"$work/$name.pss"
    echo $((private / 1024)) >>"$work/$name.private"
    echo "  $name idle PSS MB by process: $parts" >&2
    stop "$pid"
  done
  figure[$name-pss]=$(median <"$work/$name.pss")
  figure[$name-private]=$(median <"$work/$name.private")
}

bare=("$work/bare_window")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f×", a / b }'; }
difference() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+d", a - b }'; }

if [[ " $parts " == *" start "* ]]; then
  time_starts bare 0 "${bare[@]}"
  time_starts orlune 2000 "$program"
  time_starts orlune-empty 0 "$program"
  time_starts orlune-big 100000 "$program"

  echo "Start (median of $runs), ms from exec; ratio against the bare WebKitGTK window in the same run:"
  for which in first second; do
    echo "  $which start, first content: bare ${figure[bare-$which-paint]}," \
      "Orlune empty ${figure[orlune-empty-$which-paint]} ($(ratio "${figure[orlune-empty-$which-paint]}" "${figure[bare-$which-paint]}"))," \
      "Orlune 2,000 tracks ${figure[orlune-$which-paint]} ($(ratio "${figure[orlune-$which-paint]}" "${figure[bare-$which-paint]}"))"
    echo "  $which start, visually complete (boot drawn): bare ${figure[bare-$which-complete]}," \
      "Orlune empty ${figure[orlune-empty-$which-complete]} ($(ratio "${figure[orlune-empty-$which-complete]}" "${figure[bare-$which-complete]}"))," \
      "Orlune 2,000 tracks ${figure[orlune-$which-complete]} ($(ratio "${figure[orlune-$which-complete]}" "${figure[bare-$which-complete]}"))"
    echo "  $which start, Orlune 100,000 tracks: first content ${figure[orlune-big-$which-paint]}" \
      "($(difference "${figure[orlune-big-$which-paint]}" "${figure[orlune-empty-$which-paint]}") against empty)," \
      "visually complete ${figure[orlune-big-$which-complete]}" \
      "($(difference "${figure[orlune-big-$which-complete]}" "${figure[orlune-empty-$which-complete]}") against empty)"
  done
fi

if [[ " $parts " == *" memory "* ]]; then
  idle_memory bare 0 "${bare[@]}"
  idle_memory orlune-empty 0 "$program"
  idle_memory orlune 2000 "$program"
  idle_memory orlune-big 100000 "$program"
  echo "Idle memory after ${idle_seconds} s, PSS of the whole process tree (median of $runs), MB:"
  echo "  bare ${figure[bare-pss]}, Orlune empty ${figure[orlune-empty-pss]} ($(ratio "${figure[orlune-empty-pss]}" "${figure[bare-pss]}")), Orlune 2,000 tracks ${figure[orlune-pss]} ($(ratio "${figure[orlune-pss]}" "${figure[bare-pss]}"))"
  echo "  Orlune 100,000 tracks ${figure[orlune-big-pss]} ($(difference "${figure[orlune-big-pss]}" "${figure[orlune-empty-pss]}") against empty)"
  # PSS splits the pages of shared libraries among every process that maps them, so it moves
  # with whatever else runs on the machine; a process's own pages do not.
  echo "  own pages (private, not shared with any other process): Orlune empty ${figure[orlune-empty-private]}," \
    "Orlune 100,000 tracks ${figure[orlune-big-private]} ($(difference "${figure[orlune-big-private]}" "${figure[orlune-empty-private]}") against empty)"
fi
