#!/usr/bin/env bash
# Runs the Windows tests under Wine; meant to run inside the X server of `xvfb-run`, so that this prefix's
# Wine server and its desktop are made with a display (a desktop made without one fails every window of the
# run). Wine now and then fails to launch a test program at all (it ends within a tenth of a second with no
# output); the tests that failed are run once more, one at a time, and a test that fails again fails the run.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

# Start this prefix's Wine server once and keep it up for the run, else every test pays its start-up.
wineserver -p 2>/dev/null || true  # already up is fine
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
if ! ctest --test-dir "$QP_BUILD_WINDOWS" -j "$QP_JOBS" --output-on-failure --timeout 300; then
    qp_log "Running the failed Windows tests once more"
    ctest --test-dir "$QP_BUILD_WINDOWS" --rerun-failed --output-on-failure --timeout 300
fi
