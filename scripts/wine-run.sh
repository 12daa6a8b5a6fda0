#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (the cross build's emulator): wine-run.sh PROGRAM ARGS...
# Wine starts its lasting processes from whichever program first needs them: the Wine server, the prefix's
# services and the desktop's process. Each keeps that program's standard error open, and CTest waits for the
# end of a test's output, so a test that happened to start one ran on until that process ended (under a
# full run, past the time limit). The program writes to files instead, which are copied to this script's
# output as they grow; the copying ends with the program.
set -uo pipefail
out=$(mktemp "${TMPDIR:-/tmp}/qp-wine-out.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/qp-wine-err.XXXXXX")
# Open, then unnamed at once: a run that is killed leaves no file behind.
exec 3>"$out" 4>"$err" 5<"$out" 6<"$err"
rm -f "$out" "$err"
wine "$@" <&0 >&3 2>&4 3>&- 4>&- 5<&- 6<&- &
program=$!
exec 3>&- 4>&-
tail -q -n +1 -s 0.1 --pid="$program" -f /dev/fd/5 6<&- &
tail -q -n +1 -s 0.1 --pid="$program" -f /dev/fd/6 5<&- >&2 &
wait "$program"
status=$?
wait  # the copies, which end once they have read the program's last output
# A program that ends before writing a byte leaves a test failed with nothing to read: say how it ended.
if [ "$status" -ne 0 ] && [ "$(stat -L -c %s /dev/fd/5)" -eq 0 ] && [ "$(stat -L -c %s /dev/fd/6)" -eq 0 ]; then
    echo "wine-run.sh: $1 ended with status $status before writing anything" >&2
fi
exit "$status"
