#!/usr/bin/env bash
# A message sent while the agent is held up: the Windows console client (under Wine) reports it as not
# confirmed after its 30 s wait, not as failed, and the agent, running again, does not deliver what its
# client gave up; the next message goes through. The receiver is the Linux command-line client, on an agent
# of the test's own from the agent fixture: unanswered_send_test.sh SERVERS-FILE QPWIN QPCLIENT
# [--com CLIENT-FOLDER]. With --com the console client goes through the session library and the provider of
# CLIENT-FOLDER, registered in the prefix first.
set -euo pipefail
servers="$1" qpwin="$2" qpclient="$3"
mode=() windows_user=w176 linux_user=w177 test_name=qpwin_unanswered_send
if [ "${4:-}" = --com ]; then
    for dll in QPCA32.dll QPCP32.dll; do
        wine regsvr32 /s "$(winepath -w "$5/$dll" 2>/dev/null)"
    done
    mode=(--com) windows_user=w178 linux_user=w179 test_name=qpwin_unanswered_send_com
fi
. "$(dirname "${BASH_SOURCE[0]}")/../../../tests/fixtures/agents/fixture_control.sh"
for user in "$windows_user" "$linux_user"; do
    answer=$(control "claim $user $test_name")
    [ "$answer" = "ok" ] || { echo "fixture user $user: $answer" >&2; exit 1; }
done
answer=$(control agent)
[ "${answer%% *}" = "ok" ] || { echo "no agent of our own: $answer" >&2; exit 1; }
port=${answer#ok }

work=$(mktemp -d)
linux_pid="" windows_pid=""
cleanup() {
    control "resume $port" >/dev/null || true
    [ -n "$windows_pid" ] && kill "$windows_pid" 2>/dev/null || true
    [ -n "$linux_pid" ] && kill "$linux_pid" 2>/dev/null || true
    exec 3>&- 5>&- || true
    control "stop $port" >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/Varden/Quillpost"
echo "client.agentcertificates = $(winepath -w "$(value ca)" 2>/dev/null)" > "$work/Varden/Quillpost/quillpost.conf"
printf 'address 127.0.0.1\nport %s\nuser %s\npassword %s-pw\nprogramdata %s\n' "$port" "$windows_user" \
    "$windows_user" "$(winepath -w "$work" 2>/dev/null)" > "$work/windows.login"

wait_for() {  # FILE PATTERN [COUNT]: up to 60 s for COUNT lines (default 1) that match PATTERN
    for _ in $(seq 600); do
        [ "$(grep -c -E -- "$2" "$1" 2>/dev/null)" -ge "${3:-1}" ] && return 0
        sleep 0.1
    done
    echo "not seen in $1: $2"; cat "$1"; return 1
}
outcome="^(sent to|not sent|not confirmed)"  # what a send prints once it is over

# Both clients read their commands from pipes the script writes as the exchange goes on.
mkfifo "$work/linux.in" "$work/windows.in"
"$qpclient" --ca "$(value ca)" --port "$port" --user "$linux_user" --password "$linux_user-pw" \
    < "$work/linux.in" > "$work/linux.out" 2>&1 &
linux_pid=$!
exec 3> "$work/linux.in"
wait_for "$work/linux.out" "logged in"
wine "$qpwin" "${mode[@]}" "$(winepath -w "$work/windows.login" 2>/dev/null)" < "$work/windows.in" \
    > "$work/windows.out" 2>&1 &
windows_pid=$!
exec 5> "$work/windows.in"
wait_for "$work/windows.out" "logged in as"

echo "send $linux_user before the pause" >&5
wait_for "$work/linux.out" "before the pause"
wait_for "$work/windows.out" "$outcome"
[ "$(control "pause $port")" = "ok" ]
echo "send $linux_user while held up" >&5
wait_for "$work/windows.out" "$outcome" 2
said=$(grep -E "$outcome" "$work/windows.out" | tail -1 | tr -d '\r')
if [ "$said" != "not confirmed: the agent did not answer in 30 s; it may still be delivered" ]; then
    echo "the unanswered send printed: $said"; exit 1
fi
[ "$(control "resume $port")" = "ok" ]
echo "send $linux_user after the pause" >&5
wait_for "$work/linux.out" "after the pause"
wait_for "$work/windows.out" "$outcome" 3
echo quit >&5
wait "$windows_pid" || { echo "qpwin failed:"; cat "$work/windows.out"; exit 1; }
windows_pid=""
cat "$work/windows.out"
if grep -q "while held up" "$work/linux.out"; then
    echo "the message its client gave up was delivered:"; cat "$work/linux.out"; exit 1
fi
[ "$(grep -E "$outcome" "$work/windows.out" | tail -1 | tr -d '\r')" = "sent to $linux_user" ]
