#!/usr/bin/env bash
# The Windows console client (under Wine) and the Linux command-line client exchange one message each way
# through an agent of the agent fixture: exchange_test.sh SERVERS-FILE QPWIN QPCLIENT.
set -euo pipefail
servers="$1" qpwin="$2" qpclient="$3"
value() { awk -v k="$1" '$1 == k { print $2; exit }' "$servers"; }
port=$(value tls)
ca=$(value ca)
# The fixture's users w31 and w32 are this test's own (other tests run beside it).
for user in w31 w32; do
    exec 4<>"/dev/tcp/127.0.0.1/$(value control)"
    echo "claim $user qpwin_exchange" >&4
    read -r answer <&4
    exec 4<&-
    [ "$answer" = "ok" ] || { echo "fixture user $user: $answer" >&2; exit 1; }
done
work=$(mktemp -d)
linux_pid=""
cleanup() {
    [ -n "$linux_pid" ] && kill "$linux_pid" 2>/dev/null || true
    exec 3>&- || true
    rm -rf "$work"
}
trap cleanup EXIT

# The Windows side trusts the fixture's CA through its system settings file.
mkdir -p "$work/Varden/Quillpost"
echo "client.agentcertificates = $(winepath -w "$ca" 2>/dev/null)" > "$work/Varden/Quillpost/quillpost.conf"
printf 'address 127.0.0.1\nport %s\nuser w31\npassword w31-pw\nprogramdata %s\n' "$port" \
    "$(winepath -w "$work" 2>/dev/null)" > "$work/w31.login"

# bob (w32) on Linux reads his commands from a pipe the script writes as the exchange goes on.
mkfifo "$work/linux.in"
"$qpclient" --ca "$ca" --port "$port" --user w32 --password w32-pw < "$work/linux.in" > "$work/linux.out" 2>&1 &
linux_pid=$!
exec 3> "$work/linux.in"

wait_for() {  # FILE TEXT: up to 60 s
    for _ in $(seq 600); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "not seen in $1: $2"; cat "$1"; return 1
}
wait_for "$work/linux.out" "logged in"

# The agent refuses a login as busy (0xD123) while more logins wait for the directory than it allows (the
# tests share one agent): qpwin then starts again, as a user would.
for _ in $(seq 10); do
    printf 'send w32 hello from windows\nexpect hello from linux\nquit\n' |
        wine "$qpwin" "$(winepath -w "$work/w31.login" 2>/dev/null)" \
            > "$work/windows.out" 2>&1 &
    windows_pid=$!
    for _ in $(seq 600); do
        grep -q -e "hello from windows" "$work/linux.out" 2>/dev/null && break
        grep -q -e "login refused: 0xD123" "$work/windows.out" 2>/dev/null && break
        sleep 0.1
    done
    grep -q -e "login refused: 0xD123" "$work/windows.out" 2>/dev/null || break
    wait "$windows_pid" || true
    sleep 0.5
done
wait_for "$work/linux.out" "hello from windows" || { cat "$work/windows.out"; exit 1; }
echo "send w31 hello from linux" >&3
if ! wait "$windows_pid"; then
    echo "qpwin failed:"; cat "$work/windows.out"; exit 1
fi
grep -q "message from .*w32.*: hello from linux" "$work/windows.out"
echo quit >&3
cat "$work/windows.out"
