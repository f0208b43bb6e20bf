#!/usr/bin/env bash
# CPU use of the floating player's thread under Xvfb and openbox: idle and visible (it sleeps
# until something changes), and while the cursor keeps crossing the pill (expand/collapse
# animations at 16 ms ticks).
# Usage: bench/floating_player.sh [build folder] [seconds per phase]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
seconds="${2:-10}"
driver="$build/floating_player_driver"
[[ -x "$driver" ]] || { echo "build $driver first" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  exec 3>&- || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the file.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
until [[ -s "$work/display" ]]; do sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
until xdpyinfo >/dev/null 2>&1; do sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 & pids+=($!)
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do sleep 0.1; done

mkfifo "$work/in"
"$driver" <"$work/in" >"$work/out" & pids+=($!)
exec 3>"$work/in"
xdotool mousemove 5 900
echo '{"enabled":true,"edge":"top","id":"abc","title":"Midnight City","artist":"M83","playing":true}' >&3
until xdotool search --name "^Orlune floating player:" >/dev/null 2>&1; do sleep 0.1; done

cpu() {
  local before
  before=$(grep -c '^cpu' "$work/out" || true)
  echo '{"cpu":true}' >&3
  until (($(grep -c '^cpu' "$work/out" || true) > before)); do sleep 0.05; done
  grep '^cpu' "$work/out" | tail -1 | cut -d' ' -f2
}

sleep 1
start=$(cpu)
sleep "$seconds"
idle=$(($(cpu) - start))

start=$(cpu)
end=$((SECONDS + seconds))
cycles=0
while ((SECONDS < end)); do
  xdotool mousemove 960 38
  sleep 0.3
  xdotool mousemove 5 900
  sleep 0.5
  cycles=$((cycles + 1))
done
busy=$(($(cpu) - start))

report() { awk -v us="$2" -v s="$seconds" -v what="$1" 'BEGIN { printf "%s: %.1f ms CPU in %d s (%.3f %% of one core)\n", what, us / 1000, s, us / (s * 10000) }'; }
report "idle and visible (woken only by changes)" "$idle"
report "hover cycling, $cycles expand/collapse pairs (16 ms ticks while animating)" "$busy"
