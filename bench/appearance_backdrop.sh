#!/usr/bin/env bash
# CPU cost of the animated backdrop in the real program under Xvfb and openbox, at 1190 × 800:
# CPU time of the whole process tree (main, web and network processes) while the page sits idle
# on "carbon" (no backdrop), on "aurora" with the window focused (animated), and on "aurora" with
# another window focused (still frame). The first is the reference for the other two.
# Usage: bench/appearance_backdrop.sh [build folder] [seconds per phase]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
seconds="${2:-30}"
program="$build/orlune"
[[ -x "$program" ]] || { echo "build $program first" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
xvfb=$!
until [[ -s "$work/display" ]]; do sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
until xdpyinfo >/dev/null 2>&1; do sleep 0.1; done
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
export XDG_CONFIG_HOME="$HOME/config" XDG_DATA_HOME="$HOME/data" XDG_CACHE_HOME="$HOME/cache"
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null & pids+=($!)
until [[ -s "$work/bus" ]]; do sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"
openbox --sm-disable >/dev/null 2>&1 & pids+=($!)
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do sleep 0.1; done

"$program" >"$work/orlune.log" 2>&1 & pids+=($!)
orlune=$!
until window=$(xdotool search --onlyvisible --name '^Orlune$' 2>/dev/null | head -1) && [[ -n "$window" ]]; do sleep 0.2; done

source bench/process_tree.sh

# User and system CPU time of the given processes, in clock ticks.
ticks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

hz=$(getconf CLK_TCK)
shots="$build/bench-screenshots"
mkdir -p "$shots"
declare -A measured
measure() {
  local name="$1" processes start xstart
  import -window root "$shots/backdrop-$name.png"
  processes=$(process_tree "$orlune")
  start=$(ticks $processes)
  xstart=$(ticks "$xvfb")
  sleep "$seconds"
  measured[$name]=$(($(ticks $processes) - start))
  measured[$name-x]=$(($(ticks "$xvfb") - xstart))
  echo "  $(echo $processes | wc -w) processes measured" >&2
}

# Lets the page boot and settle before anything is measured.
sleep 8
xdotool windowactivate --sync "$window"
echo "measuring carbon (idle page) for $seconds s" >&2
measure carbon

# Appearance dialog: "Done" has the focus; the ninth palette button is "Aurora".
xdotool mousemove --window "$window" 32 763 click 1
sleep 1
xdotool key --delay 80 Tab Tab Tab Tab Tab Tab Tab Tab Tab space
sleep 0.5
xdotool key Escape
sleep 1
xdotool mousemove 1500 950
xdotool windowactivate --sync "$window"
sleep 2
echo "measuring aurora, focused, for $seconds s" >&2
measure aurora-focused

xmessage -geometry 300x100+1250+850 "elsewhere" & pids+=($!)
until other=$(xdotool search --onlyvisible --name '^xmessage$' 2>/dev/null | head -1) && [[ -n "$other" ]]; do sleep 0.2; done
xdotool windowactivate --sync "$other"
sleep 2
[[ "$(xdotool getactivewindow)" != "$window" ]] || echo "warning: Orlune still has the focus" >&2
echo "measuring aurora, unfocused, for $seconds s" >&2
measure aurora-unfocused

storage=$(cat "$XDG_DATA_HOME"/orlune/localstorage/* 2>/dev/null | tr -d '\0' || true)
[[ "$storage" == *'"palette":"aurora"'* ]] || echo "warning: the palette was not switched to aurora" >&2

report() {
  awk -v t="${measured[$1]}" -v x="${measured[$1-x]}" -v ref="${measured[carbon]}" -v hz="$hz" -v s="$seconds" -v what="$2" 'BEGIN {
    printf "%-28s %7.2f s CPU in %d s = %5.2f %% of one core (%+5.2f points over idle); X server %5.2f %%\n",
      what, t / hz, s, 100 * t / hz / s, 100 * (t - ref) / hz / s, 100 * x / hz / s }'
}
report carbon "carbon (idle, no backdrop)"
report aurora-focused "aurora, focused"
report aurora-unfocused "aurora, unfocused"
