#!/usr/bin/env bash
# Runs the Windows tests under Wine. Tests that hold the registry or the desktop run one at a time within
# a Wine prefix and its X server, so the tests are split into parts (QP_WINE_SHARDS, by default one per
# three cores, at most three), each with a copy of the prefix, a private X server and its own Wine server:
# the parts' locks never meet. The agent fixture and the installer's packages are made once and shared;
# the one test that holds the fixture's directory server (every agent stalls meanwhile) runs after the
# parts, alone. Wine now and then fails to launch a test program at all (it ends within a tenth of a second
# with no output); a part's failed tests are run once more, one at a time, and a test that fails again
# fails the run.
#
#   windows-tests.sh                  the whole run
#   windows-tests.sh --part N COUNT   part N of COUNT, inside its X server (used by the whole run)
#   windows-tests.sh --alone          the test that runs alone, inside its X server (likewise)
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

work="$QP_BUILD_WINDOWS/test-parts"
shared='^(engine_agent_fixture_(start|stop)|extractor_make_packages)$'
alone='^EngineSessionTest\.LoginWaitsForAStalledDirectory$'
# The shared fixtures run outside the parts: never added to a part for the tests that need them.
not_shared=(-E "$shared|$alone" -FA 'qp_agents|extractor_packages')

run_ctest() { ctest --test-dir "$QP_BUILD_WINDOWS" --timeout 300 --output-on-failure "$@"; }

# The Wine server of the prefix is kept up while its tests run, else every test pays its start-up.
start_wine() {
    wineserver -p 2>/dev/null || true
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

case "${1:-}" in
--part)
    n="$2" count="$3"
    jobs=$((QP_JOBS / count + 1))
    ((jobs < 2)) && jobs=2
    start_wine
    log="$work/part-$n.log"
    status=0
    if ! run_ctest -j "$jobs" -I "$n,,$count" "${not_shared[@]}" >"$log" 2>&1; then
        # The names in CTest's list of failed tests, as one anchored expression.
        failed=$(sed -n '/^The following tests FAILED:/,${s/^[[:space:]]*[0-9]\+ - \([^ ]\+\).*/\1/p}' "$log" |
            sed 's/[].*^$+?(){}|\\[]/\\&/g' | paste -sd'|')
        if [ -n "$failed" ]; then
            qp_log "Part $n: running the failed Windows tests once more" >>"$log"
            run_ctest -R "^($failed)\$" "${not_shared[@]}" >>"$log" 2>&1 || status=1
        else
            status=1
        fi
    fi
    wineserver -k 2>/dev/null || true
    exit $status
    ;;
--alone)
    start_wine
    status=0
    run_ctest -R "$alone" -FA qp_agents || status=1
    wineserver -k 2>/dev/null || true
    exit $status
    ;;
esac

shards="${QP_WINE_SHARDS:-$(($(nproc) / 3))}"
((shards < 1)) && shards=1
((shards > 3)) && shards=3
self="$QP_SOURCE_DIR/scripts/windows-tests.sh"
# Each part's prefix is a fresh copy of the prepared one, whose Wine server must not run while it is copied.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work"
qp_log "Shared fixtures of the Windows tests"
status=0
run_ctest -R "$shared" -E '_stop$' || status=1
if ((status == 0)); then
    pids=()
    for n in $(seq 1 "$shards"); do
        cp -a "$WINEPREFIX" "$work/prefix-$n"
        # Each part looks for a free X display from a number of its own, so that no two race for one.
        WINEPREFIX="$work/prefix-$n" xvfb-run -a -n $((100 + 20 * n)) "$self" --part "$n" "$shards" &
        pids+=($!)
    done
    for n in $(seq 1 "$shards"); do
        wait "${pids[$((n - 1))]}" || status=1
        qp_log "Windows tests, part $n of $shards"
        cat "$work/part-$n.log"
    done
    qp_log "Windows tests that run alone"
    WINEPREFIX="$work/prefix-1" xvfb-run -a -n 100 "$self" --alone || status=1
fi
run_ctest -R '^engine_agent_fixture_stop$' || status=1
rm -rf "$work"/prefix-*
exit $status
