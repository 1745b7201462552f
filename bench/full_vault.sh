#!/usr/bin/env bash
# The full vault through the local web server and Debian's Chromium (see
# web/bench/full_vault.mjs): unlock to a usable home, one poll of the
# unchanged vault, a typed capture to its staged proposal, each against one
# fetch and JSON.parse of the same snapshot text in the same page, for
# 20,000 entities beside 38,400 and beside 100,000 transactions.
#
#   bash bench/full_vault.sh [build dir]   (default build/bench-fullvault)
#
# Without a build dir argument it configures and builds the two programs
# it needs in Release; the page must be built (cd web && npm run build)
# before the C++ build, which embeds it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench-fullvault}
if [ $# -eq 0 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNU_TESTS=OFF >/dev/null
  cmake --build "$build" -j 4 --target tarnu_full_vault_serve tarnu_full_vault_maker
fi
cd web
exec node bench/full_vault.mjs "../$build/bench/tarnu_full_vault_serve" "../$build/bench/tarnu_full_vault_maker"
