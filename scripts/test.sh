#!/usr/bin/env bash
# Installs what is needed, builds both flavours and runs every test: the Linux tests natively under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows tests under Wine inside a private X server.
# Exits non-zero when any test fails.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

trap qp_phase_report EXIT
qp_phase "setup"
"$QP_SOURCE_DIR/scripts/setup.sh"
for flavour in linux-asan linux-tsan windows fuzz; do
    qp_phase "build $flavour"
    "$QP_SOURCE_DIR/scripts/build.sh" "$flavour"
done

status=0
qp_phase "Linux tests"
qp_log "Linux tests"
ctest --test-dir "$QP_BUILD_LINUX_ASAN" -j "$QP_JOBS" --output-on-failure --timeout 300 || status=1

qp_phase "ThreadSanitizer tests"
qp_log "Concurrency tests under ThreadSanitizer"
ctest --test-dir "$QP_BUILD_LINUX_TSAN" -L tsan -j "$QP_JOBS" --output-on-failure --timeout 300 || status=1

qp_phase "fuzz smoke runs"
qp_log "Fuzzers, a short smoke run each"
ctest --test-dir "$QP_BUILD_FUZZ" -L fuzz -j "$QP_JOBS" --output-on-failure || status=1

qp_phase "Windows tests"
qp_log "Windows tests under Wine"
# A Wine server left from an earlier run may hold a desktop whose display is gone: start afresh, and stop
# this prefix's server when the run ends.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true; qp_phase_report' EXIT
xvfb-run -a "$QP_SOURCE_DIR/scripts/windows-tests.sh" || status=1

exit $status
