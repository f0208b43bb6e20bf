#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs every test: formatting, the unit
# tests, the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the page
# tests in Chromium, the end-to-end tests of the real program under Xvfb, and the Windows
# floating player cross-built with mingw-w64 and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

echo "== formatting"
scripts/format.sh --check

echo "== build"
scripts/build.sh build
echo "== unit tests"
(cd build && ctest --output-on-failure -j2 -L unit)

echo "== unit tests with sanitizers"
scripts/build.sh build-sanitize -DORLUNE_SANITIZE=ON -DORLUNE_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-sanitize && ctest --output-on-failure -j2 -L unit)

echo "== build with a library root override"
override_root="$PWD/build-override/override library"
scripts/build.sh build-override -DORLUNE_BUILD_TESTS=OFF "-DORLUNE_LIBRARY_ROOT_OVERRIDE=$override_root"
printf '%s\n' "$override_root" > build-override/library-root.txt
export ORLUNE_OVERRIDE_BUILD="$PWD/build-override"

echo "== build pointed at a loopback catalogue service"
catalogue_base="http://127.0.0.1:47613"
scripts/build.sh build-catalogue -DORLUNE_BUILD_TESTS=OFF -DORLUNE_CATALOGUE_SOURCE=service \
  "-DORLUNE_CATALOGUE_BASE=$catalogue_base"
printf '%s\n' "$catalogue_base" > build-catalogue/catalogue-base.txt
export ORLUNE_CATALOGUE_BUILD="$PWD/build-catalogue"

echo "== build pointed at a loopback Audius API"
audius_base="http://127.0.0.1:47631"
scripts/build.sh build-audius -DORLUNE_BUILD_TESTS=OFF -DORLUNE_CATALOGUE_SOURCE=audius \
  "-DORLUNE_AUDIUS_BASE=$audius_base"
printf '%s\n' "$audius_base" > build-audius/audius-base.txt
export ORLUNE_AUDIUS_BUILD="$PWD/build-audius"

for suite in page e2e; do
  if compgen -G "tests/$suite/*.test.mjs" >/dev/null; then
    echo "== $suite tests"
    ORLUNE_BUILD="$PWD/build" node --test --test-concurrency=1 tests/$suite/
  fi
done

echo "== Windows floating player (mingw-w64 cross-build, under Wine)"
scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
ORLUNE_WINDOWS_BUILD="$PWD/build-windows" node --test --test-concurrency=1 tests/windows/
