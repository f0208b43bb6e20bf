#!/usr/bin/env bash
# Installs what Orlune needs on Debian 12: the packages to build and run it, and with --test
# also what the tests need, with --bench also what the benchmarks compare with. Installs only
# what is missing, so it is safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(scripts/packages-run.txt)
[[ "${1:-}" == "--test" || "${1:-}" == "--bench" ]] && lists+=(scripts/packages-test.txt)
[[ "${1:-}" == "--bench" ]] && lists+=(scripts/packages-bench.txt)

missing=()
while read -r package; do
  [[ -z "$package" || "$package" == \#* ]] && continue
  if [[ "$package" == nodejs || "$package" == npm ]] && command -v "${package/nodejs/node}" >/dev/null; then
    continue  # a Node.js that came with the machine serves as well
  fi
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done < <(cat "${lists[@]}")

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

if [[ "${1:-}" =~ ^--(test|bench)$ && -f tests/package.json ]]; then
  # npm rewrites the lock file it keeps inside node_modules, so remember which lock file the
  # packages were installed from and install again only when it changes.
  installed_from=tests/node_modules/.orlune-lock.sha256
  wanted=$(sha256sum tests/package-lock.json | cut -d' ' -f1)
  if [[ ! -d tests/node_modules || "$(cat "$installed_from" 2>/dev/null)" != "$wanted" ]]; then
    (cd tests && npm ci --no-audit --no-fund)
    printf '%s\n' "$wanted" > "$installed_from"
  fi
fi
