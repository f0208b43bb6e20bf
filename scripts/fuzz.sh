#!/usr/bin/env bash
# Fuzzes every parser of outside input with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (Debian's clang): builds build-fuzz, then runs each target for the
# given seconds (default 60) from a copy of its saved corpus and its reproducers. New inputs
# stay in build-fuzz/corpus/<target>/; a crash leaves its input in build-fuzz/crashes/ and ends
# the run with status 1. The targets that read pictures and tags run under tight memory and time
# limits, so that an input which makes them hold or inflate much (a decompression bomb, a scan
# repeated thousands of times) is a finding like a crash. Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DORLUNE_FUZZ=ON -DORLUNE_SANITIZE=ON \
  -DORLUNE_BUILD_APP=OFF -DORLUNE_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in build-fuzz/fuzz/fuzz_*; do targets+=("${program##*/fuzz_}"); done
fi
mkdir -p build-fuzz/crashes
status=0
for target in "${targets[@]}"; do
  echo "== fuzz $target for ${seconds}s"
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  seeds=("$corpus")
  [ -d "fuzz/regressions/$target" ] && seeds+=("fuzz/regressions/$target")
  case "$target" in
    cover_image | audio_tags) limits=(-rss_limit_mb=1024 -malloc_limit_mb=128 -timeout=5) ;;
    *) limits=(-rss_limit_mb=2048 -timeout=10) ;;
  esac
  if ! "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" "${limits[@]}" \
    -artifact_prefix="build-fuzz/crashes/$target-" "${seeds[@]}"; then
    status=1
  fi
done
exit $status
