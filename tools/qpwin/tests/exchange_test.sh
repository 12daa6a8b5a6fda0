#!/usr/bin/env bash
# The Windows console client (under Wine) and the Linux command-line client exchange one message each way
# through an agent of the agent fixture: exchange_test.sh SERVERS-FILE QPWIN QPCLIENT [--com CLIENT-FOLDER].
# With --com the console client goes through the session library and the provider of CLIENT-FOLDER,
# registered in the prefix first.
set -euo pipefail
servers="$1" qpwin="$2" qpclient="$3"
mode=() windows_user=w31 linux_user=w32 test_name=qpwin_exchange
if [ "${4:-}" = --com ]; then
    for dll in QPCA32.dll QPCP32.dll; do
        wine regsvr32 /s "$(winepath -w "$5/$dll" 2>/dev/null)"
    done
    mode=(--com) windows_user=w136 linux_user=w137 test_name=qpwin_exchange_com
fi
value() { awk -v k="$1" '$1 == k { print $2; exit }' "$servers"; }
port=$(value tls)
ca=$(value ca)
# The fixture's users of this test are its own (other tests run beside it).
for user in "$windows_user" "$linux_user"; do
    exec 4<>"/dev/tcp/127.0.0.1/$(value control)"
    echo "claim $user $test_name" >&4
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
printf 'address 127.0.0.1\nport %s\nuser %s\npassword %s-pw\nprogramdata %s\n' "$port" "$windows_user" \
    "$windows_user" "$(winepath -w "$work" 2>/dev/null)" > "$work/windows.login"

# The Linux user reads commands from a pipe the script writes as the exchange goes on.
mkfifo "$work/linux.in"
"$qpclient" --ca "$ca" --port "$port" --user "$linux_user" --password "$linux_user-pw" < "$work/linux.in" \
    > "$work/linux.out" 2>&1 &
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
    printf 'send %s hello from windows\nexpect hello from linux\nquit\n' "$linux_user" |
        wine "$qpwin" "${mode[@]}" "$(winepath -w "$work/windows.login" 2>/dev/null)" \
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
echo "send $windows_user hello from linux" >&3
if ! wait "$windows_pid"; then
    echo "qpwin failed:"; cat "$work/windows.out"; exit 1
fi
grep -q "message from .*$linux_user.*: hello from linux" "$work/windows.out"
echo quit >&3
cat "$work/windows.out"
