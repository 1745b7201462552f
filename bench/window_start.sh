#!/usr/bin/env bash
# Window start-up: from process start to the first script message the host
# receives from the page, for the program (varnello-probe, which is varnello
# with an exit at that message) and for a minimal WebKitGTK program showing
# the same page from the same asset table (tarnu_window_reference). Under one
# Xvfb display; one warm-up run of each is dropped, then five runs each,
# alternating; prints both medians and their ratio (target: at most 2).
#
#   bash bench/window_start.sh [build dir]   (default build/bench-window)
#
# Without a build dir argument it configures and builds build/bench-window
# in Release with the tests (for the probe) and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench-window}
if [ $# -eq 0 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNU_TESTS=ON -DTARNU_BENCH=ON >/dev/null
  cmake --build "$build" -j 4 --target varnello-probe tarnu_window_reference
fi
probe=$build/tests/varnello-probe
reference=$build/bench/tarnu_window_reference

if [ -z "${TARNU_BENCH_IN_XVFB:-}" ]; then
  exec env TARNU_BENCH_IN_XVFB=1 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$build"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"

# Milliseconds from start to exit of one run (each program exits at the
# first message it receives).
one_run() {
  local start end
  start=$(date +%s%N)
  HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
    XDG_RUNTIME_DIR=$home/run TARNU_PROBE_EXIT_ON_FIRST_MESSAGE=1 \
    timeout 60 "$@" </dev/null >"$home/out" 2>/dev/null || true
  end=$(date +%s%N)
  grep -q "first-message" "$home/out" || { echo "no script message from $1" >&2; exit 1; }
  echo $(( (end - start) / 1000000 ))
}

median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }

one_run "$probe" >/dev/null
one_run "$reference" >/dev/null
program_runs=()
reference_runs=()
for _ in 1 2 3 4 5; do
  program_runs+=("$(one_run "$probe")")
  reference_runs+=("$(one_run "$reference")")
done
p=$(median "${program_runs[@]}")
r=$(median "${reference_runs[@]}")
echo "program runs (ms):   ${program_runs[*]}"
echo "reference runs (ms): ${reference_runs[*]}"
echo "median program ${p} ms, median reference ${r} ms"
awk -v p="$p" -v r="$r" 'BEGIN { printf "ratio program/reference: %.2f (target <= 2.00)\n", p / r }'
