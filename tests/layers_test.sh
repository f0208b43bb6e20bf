#!/usr/bin/env bash
# Who may include whom. Core knows no toolkit; the shared helpers stand alone; includes run one
# way, from the application host down to the subsystems, never back; the library, the media
# answers and the catalogue client never reach the floating player.
set -uo pipefail
cd "$(dirname "$0")/.."

failures=0
forbid() {  # forbid FOLDER PATTERN WHY
  local hits
  hits=$(grep -rnE "^#include [<\"]($2)" "$1" --include='*.h' --include='*.cpp')
  if [[ -n "$hits" ]]; then
    printf '%s: %s\n%s\n\n' "$1" "$3" "$hits"
    failures=$((failures + 1))
  fi
}

forbid core 'gtk|gdk|glib|gio|webkit|jsc|X11|cairo|pango|platform/|tests/' "core knows no toolkit"
forbid core/common 'core/(app|library|media|catalogue|floating_player)/' "common helpers stand alone"
for folder in core/common core/library core/media core/catalogue core/floating_player; do
  forbid "$folder" 'core/app/' "only the application host and the platform include the application host"
done
for folder in core/library core/media core/catalogue; do
  forbid "$folder" 'core/floating_player/' "only the application host reaches the floating player"
done

if ((failures)); then
  echo "$failures layering rule(s) broken"
  exit 1
fi
echo "layering: every rule holds"
