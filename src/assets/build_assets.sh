#!/bin/sh
# Builds the page in web/ and generates the embedded asset sources from its
# output. Run by CMake:  build_assets.sh <npm> <web-dir> <generator> <out-dir> <icons...>
# Every build folder of one checkout writes the same web/dist, so the build
# and the read of its output run under one lock per checkout.
set -eu
npm=$1 web=$2 generator=$3 out=$4
shift 4
lock="${TMPDIR:-/tmp}/tarnu-web-build-$(id -u)-$(printf '%s' "$web" | cksum | cut -d' ' -f1).lock"
exec 9>"$lock"
flock 9
cd "$web"
if [ ! -d node_modules ]; then
  "$npm" ci --no-audit --no-fund
fi
"$npm" run --silent build >/dev/null
exec "$generator" "$web/dist" "$out" "$@"
