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
# Start this prefix's Wine server once and keep it up for the run, else every test pays its start-up.
wineserver -p 2>/dev/null || true  # already up is fine
trap 'wineserver -k 2>/dev/null || true; qp_phase_report' EXIT
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
# Wine now and then fails to launch a test program at all (it ends within a tenth of a second with no
# output); the tests that failed are run once more, one at a time, and a test that fails again fails the run.
if ! xvfb-run -a ctest --test-dir "$QP_BUILD_WINDOWS" -j "$QP_JOBS" --output-on-failure --timeout 300; then
    qp_log "Running the failed Windows tests once more"
    xvfb-run -a ctest --test-dir "$QP_BUILD_WINDOWS" --rerun-failed --output-on-failure --timeout 300 || status=1
fi

exit $status
