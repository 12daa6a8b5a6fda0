#!/usr/bin/env bash
# Installs what is needed, builds both flavours and runs every test: the Linux tests natively under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows tests under Wine inside a private X server.
# Exits non-zero when any test fails.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

run_start=$(date +%s)
logs="$(mktemp -d "${TMPDIR:-/tmp}/qp-test-logs.XXXXXX")"
group_pids=()
group_names=()

kill_tree() {
    local child
    for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
    kill "$1" 2>/dev/null || true
}
finish() {
    local pid
    for pid in "${group_pids[@]}"; do kill_tree "$pid"; done
    wineserver -k 2>/dev/null || true
    rm -rf "$logs"
    qp_phase_report
    printf '%6ss  %s\n' $(($(date +%s) - run_start)) "the whole run"
}
trap finish EXIT

# Each group of tests starts as soon as its flavour is built, while the next flavour compiles: most tests
# wait on servers, sockets and Wine rather than compute, so compiling and testing share the cores well.
# A group's output is shown when every group has ended, so that no two interleave.
start_group() {
    local name="$1"
    shift
    "$@" >"$logs/$name.log" 2>&1 &
    group_pids+=($!)
    group_names+=("$name")
}

linux_group() {
    local status=0
    qp_log "Linux tests"
    qp_timed "Linux tests" ctest --test-dir "$QP_BUILD_LINUX_ASAN" -j "$QP_JOBS" --output-on-failure --timeout 300 ||
        status=1
    # The ThreadSanitizer flavour is built meanwhile; its tests follow in this group.
    while [ ! -e "$logs/linux-tsan.built" ]; do sleep 2; done
    qp_log "Concurrency tests under ThreadSanitizer"
    qp_timed "ThreadSanitizer tests" ctest --test-dir "$QP_BUILD_LINUX_TSAN" -L tsan -j "$QP_JOBS" \
        --output-on-failure --timeout 300 || status=1
    return $status
}
windows_group() {
    local status=0
    qp_log "Windows tests under Wine"
    # A Wine server left from an earlier run may hold a desktop whose display is gone: start afresh.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    qp_timed "Windows tests" "$QP_SOURCE_DIR/scripts/windows-tests.sh" || status=1
    wineserver -k 2>/dev/null || true
    return $status
}
fuzz_group() {
    qp_log "Fuzzers, a short smoke run each"
    qp_timed "fuzz smoke runs" ctest --test-dir "$QP_BUILD_FUZZ" -L fuzz -j "$QP_JOBS" --output-on-failure
}

qp_timed "setup" "$QP_SOURCE_DIR/scripts/setup.sh"
qp_timed "build linux-asan" "$QP_SOURCE_DIR/scripts/build.sh" linux-asan
start_group linux linux_group
qp_timed "build linux-tsan" "$QP_SOURCE_DIR/scripts/build.sh" linux-tsan
touch "$logs/linux-tsan.built"
# The Windows tests log in to agents of the sanitizer build, which is ready by now.
qp_timed "build windows" "$QP_SOURCE_DIR/scripts/build.sh" windows
start_group windows windows_group
qp_timed "build fuzz" "$QP_SOURCE_DIR/scripts/build.sh" fuzz
start_group fuzz fuzz_group

status=0
qp_log "Every flavour is built; waiting for the tests"
for i in "${!group_pids[@]}"; do
    wait "${group_pids[$i]}" || status=1
    cat "$logs/${group_names[$i]}.log"
done
group_pids=()
exit $status
