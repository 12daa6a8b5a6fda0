#!/usr/bin/env bash
# The Windows console client (under Wine) and the Linux command-line client through agents of the agent
# fixture: exchange_test.sh SERVERS-FILE QPWIN QPCLIENT [--com CLIENT-FOLDER [--no-display]].
# They exchange a message each way (the Linux client shows the Windows client's message as its text, not as
# RTF); qpwin shows the Linux user's new status, reports a message to an offline user as not delivered and
# a failure in words, and says why it refuses an agent whose certificate is not trusted; and (with a
# display) after its own agent restarts it logs in again and still receives.
# With --com the console client goes through the session library and the provider of CLIENT-FOLDER,
# registered in the prefix first; with --no-display as well, in a Wine prefix of this test's own whose Wine
# server runs without a display (no window can be made there).
set -euo pipefail
servers="$1" qpwin="$2" qpclient="$3"
mode=() windows_user=w31 linux_user=w32 test_name=qpwin_exchange display=yes
work=$(mktemp -d)
linux_pid="" own_agent=""
. "$(dirname "${BASH_SOURCE[0]}")/../../../tests/fixtures/agents/fixture_control.sh"
cleanup() {
    [ -n "$linux_pid" ] && kill "$linux_pid" 2>/dev/null || true
    exec 3>&- || true
    [ -n "$own_agent" ] && control "stop $own_agent" >/dev/null || true
    # The prefix of this test alone: its Wine server is this test's to end.
    if [ "$display" = no ]; then wineserver -k 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

if [ "${4:-}" = --com ]; then
    mode=(--com) windows_user=w136 linux_user=w137 test_name=qpwin_exchange_com
    if [ "${6:-}" = --no-display ]; then
        windows_user=w174 linux_user=w175 test_name=qpwin_exchange_com_no_display display=no
        unset DISPLAY
        export WINEPREFIX="$work/prefix"
        wineboot --init >/dev/null 2>&1 || true
    fi
    for dll in QPCA32.dll QPCP32.dll; do
        wine regsvr32 /s "$(winepath -w "$5/$dll" 2>/dev/null)"
    done
fi
port=$(value tls)
ca=$(value ca)
dn_of() { awk -v k="$1" '$1 == "user" && $2 == k { print $4; exit }' "$servers"; }
suffix=$(dn_of "$windows_user")
suffix=${suffix#*,ou=users,}
# The fixture's users of this test are its own (other tests run beside it).
for user in "$windows_user" "$linux_user"; do
    answer=$(control "claim $user $test_name")
    [ "$answer" = "ok" ] || { echo "fixture user $user: $answer" >&2; exit 1; }
done

# The Windows side trusts the fixture's CA through its system settings file.
mkdir -p "$work/Varden/Quillpost"
echo "client.agentcertificates = $(winepath -w "$ca" 2>/dev/null)" > "$work/Varden/Quillpost/quillpost.conf"
login_file() {  # PORT FILE
    printf 'address 127.0.0.1\nport %s\nuser %s\npassword %s-pw\nprogramdata %s\n' "$1" "$windows_user" \
        "$windows_user" "$(winepath -w "$work" 2>/dev/null)" > "$2"
}
login_file "$port" "$work/windows.login"

# With a settings file that trusts another certificate only, the login is refused, and qpwin says why and
# which settings file and entry decide it.
mkdir -p "$work/untrusting/Varden/Quillpost"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=other -days 1 -keyout "$work/other.key" \
    -out "$work/untrusting/other.pem" >/dev/null 2>&1
echo "client.agentcertificates = $(winepath -w "$work/untrusting/other.pem" 2>/dev/null)" \
    > "$work/untrusting/Varden/Quillpost/quillpost.conf"
printf 'address 127.0.0.1\nport %s\nuser %s\npassword %s-pw\nprogramdata %s\n' "$port" "$windows_user" \
    "$windows_user" "$(winepath -w "$work/untrusting" 2>/dev/null)" > "$work/untrusting.login"
echo quit | wine "$qpwin" "${mode[@]}" "$(winepath -w "$work/untrusting.login" 2>/dev/null)" \
    > "$work/untrusting.out" 2>&1 && { echo "a login to an untrusted agent was not refused"; exit 1; }
grep -q "the agent's certificate was not trusted" "$work/untrusting.out" &&
    grep -q "client.agentcertificates" "$work/untrusting.out" ||
    { echo "the refusal did not say why:"; cat "$work/untrusting.out"; exit 1; }

# The Linux user reads commands from a pipe the script writes as the exchange goes on.
start_linux() {  # PORT OUTPUT
    mkfifo "$work/linux.in.$1"
    "$qpclient" --ca "$ca" --port "$1" --user "$linux_user" --password "$linux_user-pw" \
        < "$work/linux.in.$1" > "$2" 2>&1 &
    linux_pid=$!
    exec 3> "$work/linux.in.$1"
}
wait_for() {  # FILE TEXT: up to 60 s
    for _ in $(seq 600); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "not seen in $1: $2"; cat "$1"; return 1
}
start_linux "$port" "$work/linux.out"
wait_for "$work/linux.out" "logged in"

# The agent refuses a login as busy (0xD123) while more logins wait for the directory than it allows (the
# tests share one agent): qpwin then starts again, as a user would.
text=$(printf 'hello from windows, gr\xc3\xbc\xc3\x9fe \xe2\x82\xac')
commands="send $linux_user $text
expect hello from linux
watch $linux_user
expect $linux_user is now busy: in a meeting
send cn=bulk001,ou=bulk,$suffix are you there
expect bulk001 is offline: not delivered
send nosuchuser hello
quit"
for _ in $(seq 10); do
    echo "$commands" | wine "$qpwin" "${mode[@]}" "$(winepath -w "$work/windows.login" 2>/dev/null)" \
        > "$work/windows.out" 2>&1 &
    windows_pid=$!
    for _ in $(seq 600); do
        grep -q -e "hello from windows" "$work/linux.out" 2>/dev/null && break
        grep -q -e "login refused: .*0xD123" "$work/windows.out" 2>/dev/null && break
        sleep 0.1
    done
    grep -q -e "login refused: .*0xD123" "$work/windows.out" 2>/dev/null || break
    wait "$windows_pid" || true
    sleep 0.5
done
wait_for "$work/linux.out" "hello from windows" || { cat "$work/windows.out"; exit 1; }
echo "send $windows_user hello from linux" >&3
wait_for "$work/windows.out" "watching $linux_user" || exit 1
echo "set busy in a meeting" >&3
if ! wait "$windows_pid"; then
    echo "qpwin failed:"; cat "$work/windows.out"; exit 1
fi
echo quit >&3
cat "$work/windows.out"
fail() { echo "$1"; echo "Linux side:"; cat "$work/linux.out"; exit 1; }
tr -d '\r' < "$work/windows.out" > "$work/windows.txt"  # the console writes CR LF
# The Linux client shows the message as its text, on one line of its own.
grep -qx "\* message from .*$windows_user.*: $text" "$work/linux.out" ||
    fail "the Linux client did not show the message as its text"
grep -q "rtf1" "$work/linux.out" && fail "the Linux client showed RTF"
grep -q "message from .*$linux_user.*: hello from linux$" "$work/windows.txt" || fail "no message from linux"
grep -q "sent to $linux_user" "$work/windows.txt" || fail "the message to $linux_user was not reported sent"
grep -q "sent to cn=bulk001" "$work/windows.txt" && fail "a message to an offline user was reported sent"
grep -qE "cannot add nosuchuser: [A-Za-z][^(]* \(0x[0-9A-F]+\)$" "$work/windows.txt" ||
    fail "a failure was not said in words"
[ "$display" = yes ] || exit 0

# qpwin logs in again after its agent (one of this test's own) restarts, and then still receives.
own_agent=$(control agent)
[ "${own_agent%% *}" = ok ] || { echo "no agent of the test's own: $own_agent"; exit 1; }
own_agent=${own_agent#ok }
login_file "$own_agent" "$work/restart.login"
printf '%s\n' "expect the connection to the agent has ended" "expect reconnected to the agent" \
    "expect hello again" quit |
    wine "$qpwin" "${mode[@]}" "$(winepath -w "$work/restart.login" 2>/dev/null)" > "$work/restart.out" 2>&1 &
windows_pid=$!
wait_for "$work/restart.out" "logged in as" || exit 1
[ "$(control "stop $own_agent")" = ok ] || { echo "the agent did not stop"; exit 1; }
wait_for "$work/restart.out" "the connection to the agent has ended" || exit 1
[ "$(control "start $own_agent")" = ok ] || { echo "the agent did not start again"; exit 1; }
wait_for "$work/restart.out" "reconnected to the agent" || exit 1
wait "$linux_pid" || true
start_linux "$own_agent" "$work/restart-linux.out"
wait_for "$work/restart-linux.out" "logged in"
echo "send $windows_user hello again" >&3
if ! wait "$windows_pid"; then
    echo "qpwin failed after the restart:"; cat "$work/restart.out"; exit 1
fi
echo quit >&3
cat "$work/restart.out"
