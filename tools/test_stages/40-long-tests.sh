#!/usr/bin/env bash
# Long tests, outside the main ctest run: the fault-matrix case that waits out
# the monitor's 50 s connect time-out against a listener that never completes
# a connect and the dead-path cases in network namespaces (about 30 s; root,
# else skipped with the reason), both ctest label "long", registered only with
# LONG_TESTS=ON; and a short soak (tools/soak.sh, its driver in tools/soak/:
# 200 cycles against the misbehaving demo server, at most 120 s) whose
# descriptors and threads must stay equal and resident memory within 1 MiB.
# The tests and the soak run side by side, on ports that the kernel hands
# out: about 2 minutes after the build on a 2-core machine.
set -euo pipefail
# shellcheck source=tools/test_stages/stage_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/stage_lib.sh"

build="build-long"

run cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON \
  -DLONG_TESTS=ON
run cmake --build "$build" -j "$jobs" --target fault_matrix_test status-monitor demo-status-server \
  soak-driver status-monitor-dead-path status-monitor-dead-path-off status-peer

echo "+ ctest --test-dir $build -L long --output-on-failure --timeout 300 &" >&2
ctest --test-dir "$build" -L long --output-on-failure --timeout 300 &
long_tests=$!
# Whatever ends the script, the background tests don't outlive it.
trap 'kill "$long_tests" 2>/dev/null || true' EXIT

soak_status=0
BUILD_DIR=$build run tools/soak.sh 200 120 30 || soak_status=$?
long_status=0
wait "$long_tests" || long_status=$?
trap - EXIT

# ctest passes when no test matches; the long case must have run.
if ! ctest --test-dir "$build" -L long -N | grep -q "Total Tests: [1-9]"; then
  echo "long tests: no test carries the label 'long'" >&2
  exit 1
fi
echo "long tests: ctest exit $long_status, soak exit $soak_status" >&2
[[ $long_status -eq 0 && $soak_status -eq 0 ]]
