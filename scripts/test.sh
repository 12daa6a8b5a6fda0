#!/usr/bin/env bash
# Installs what is needed, builds both flavours and runs every test: the Linux tests natively under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows tests under Wine inside a private X server.
# Exits non-zero when any test fails.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

run_start=$(date +%s)
wine_lane_pid=""
finish() {
    [ -z "$wine_lane_pid" ] || kill "$wine_lane_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    qp_phase_report
    printf '%6ss  %s\n' $(($(date +%s) - run_start)) "the whole run"
}
trap finish EXIT

qp_timed "setup" "$QP_SOURCE_DIR/scripts/setup.sh"
for flavour in linux-asan linux-tsan windows fuzz; do
    qp_timed "build $flavour" "$QP_SOURCE_DIR/scripts/build.sh" "$flavour"
done

# The tests run in two lanes at once: the native suites, and the Windows tests followed by the fuzzers'
# smoke runs. Most tests wait on servers, sockets and Wine rather than compute, so the lanes share the
# cores well; the second lane's output is shown when it ends, so the two never interleave.
linux_lane() {
    local status=0
    qp_log "Linux tests"
    qp_timed "Linux tests" ctest --test-dir "$QP_BUILD_LINUX_ASAN" -j "$QP_JOBS" --output-on-failure --timeout 300 ||
        status=1
    qp_log "Concurrency tests under ThreadSanitizer"
    qp_timed "ThreadSanitizer tests" ctest --test-dir "$QP_BUILD_LINUX_TSAN" -L tsan -j "$QP_JOBS" \
        --output-on-failure --timeout 300 || status=1
    return $status
}
wine_lane() {
    local status=0
    qp_log "Windows tests under Wine"
    # A Wine server left from an earlier run may hold a desktop whose display is gone: start afresh.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    qp_timed "Windows tests" xvfb-run -a "$QP_SOURCE_DIR/scripts/windows-tests.sh" || status=1
    wineserver -k 2>/dev/null || true
    qp_log "Fuzzers, a short smoke run each"
    qp_timed "fuzz smoke runs" ctest --test-dir "$QP_BUILD_FUZZ" -L fuzz -j "$QP_JOBS" --output-on-failure || status=1
    return $status
}

status=0
wine_log="$(mktemp "${TMPDIR:-/tmp}/qp-wine-lane.XXXXXX")"
wine_lane >"$wine_log" 2>&1 &
wine_lane_pid=$!
linux_lane || status=1
qp_log "Waiting for the Windows tests and the fuzzers"
wait "$wine_lane_pid" || status=1
wine_lane_pid=""
cat "$wine_log"
rm -f "$wine_log"
exit $status
