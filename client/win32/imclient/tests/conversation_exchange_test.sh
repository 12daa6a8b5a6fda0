#!/usr/bin/env bash
# The client program QPCL32 (under Wine) in a conversation with the Linux command-line client, both on an
# agent of the agent fixture that is this test's own:
#   conversation_exchange_test.sh SERVERS-FILE QPCL32-FOLDER QPCLIENT
# The Windows user logs in through the log-in dialog; a message from the Linux user opens a conversation
# window whose title names the sender and whose transcript shows the text; a reply put into the compose
# box and sent leaves the box empty, shows in the transcript and reaches the Linux client as its plain
# text (not RTF); the Exit command then ends the program with code 0. The program's windows are driven by
# qpcl_gui_driver, which starts it.
set -euo pipefail
servers="$1" bin="$2" qpclient="$3"
windows_user=w321 linux_user=w322 test_name=qpcl_conversation_exchange
work=$(mktemp -d)
artifacts="$bin/../test-artifacts"
linux_pid="" driver_pid="" own_agent=""
. "$(dirname "${BASH_SOURCE[0]}")/../../../../tests/fixtures/agents/fixture_control.sh"
cleanup() {
    [ -n "$linux_pid" ] && kill "$linux_pid" 2>/dev/null || true
    exec 3>&- || true
    # The driver ends the program it started once its input closes.
    exec 5>&- 6<&- || true
    if [ -n "$driver_pid" ]; then
        for _ in $(seq 100); do kill -0 "$driver_pid" 2>/dev/null || break; sleep 0.1; done
        kill "$driver_pid" 2>/dev/null || true
    fi
    [ -n "$own_agent" ] && control "stop $own_agent" >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# One command to the driver; its one-line answer in $reply. The password's line is not logged.
drive() {
    echo "$1" >&5
    IFS= read -r -t 120 reply <&6 || { echo "the driver did not answer: ${2:-$1}"; exit 1; }
    echo "> ${2:-$1}" >>"$work/driver.log"
    echo "< $reply" >>"$work/driver.log"
}
fail() {
    echo "$1"
    if [ -n "$driver_pid" ] && kill -0 "$driver_pid" 2>/dev/null; then
        drive windows
        echo "the program's windows: $reply"
        if [ -n "${DISPLAY:-}" ] && command -v import >/dev/null; then
            mkdir -p "$artifacts"
            import -window root "$artifacts/conversation-exchange.png" 2>/dev/null &&
                echo "screenshot: $(cd "$artifacts" && pwd)/conversation-exchange.png"
        fi
    fi
    echo "driver:"; cat "$work/driver.log"
    [ -f "$work/linux.out" ] && { echo "Linux side:"; cat "$work/linux.out"; }
    exit 1
}
wait_for() {  # FILE TEXT: up to 60 s
    for _ in $(seq 600); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

ca=$(value ca)
for user in "$windows_user" "$linux_user"; do
    answer=$(control "claim $user $test_name")
    [ "$answer" = "ok" ] || { echo "fixture user $user: $answer" >&2; exit 1; }
done
# An agent of the test's own: the fixture's shared agent refuses logins as busy when many tests log in.
own_agent=$(control agent)
[ "${own_agent%% *}" = ok ] || { echo "no agent of the test's own: $own_agent"; own_agent=""; exit 1; }
own_agent=${own_agent#ok }

for dll in QPCA32.dll QPCP32.dll; do
    wine regsvr32 /s "$(winepath -w "$bin/$dll" 2>/dev/null)"
done
# The program trusts the fixture's CA through the engine's settings file in a %ProgramData% of its own.
mkdir -p "$work/Varden/Quillpost"
printf 'client.agentcertificates = %s\r\n' "$(winepath -w "$ca" 2>/dev/null)" \
    > "$work/Varden/Quillpost/quillpost.conf"
# The cached log-in names the agent and the user but keeps no password: the log-in dialog asks for it.
login_key='HKCU\SOFTWARE\Varden\Quillpost\Login'
wine reg add "$login_key" /v Address /t REG_SZ /d 127.0.0.1 /f >/dev/null
wine reg add "$login_key" /v Port /t REG_SZ /d "$own_agent" /f >/dev/null
wine reg add "$login_key" /v UserID /t REG_SZ /d "$windows_user" /f >/dev/null
wine reg add "$login_key" /v UserDN /t REG_SZ /d "" /f >/dev/null
wine reg add "$login_key" /v SizeOn /t REG_SZ /d 0 /f >/dev/null
wine reg delete "$login_key" /v Size /f >/dev/null 2>&1 || true
# What other tests of the prefix leave behind and that changes how the main window starts.
wine reg add 'HKCU\SOFTWARE\Varden\Quillpost' /v Minimized /t REG_SZ /d 0 /f >/dev/null
# Exit closes the conversation window, which would ask to save its text.
wine reg add 'HKCU\SOFTWARE\Varden\Quillpost' /v AskToSave /t REG_SZ /d 0 /f >/dev/null
wine reg delete 'HKCU\SOFTWARE\Varden\Quillpost' /v CurrentLanguage /f >/dev/null 2>&1 || true

mkfifo "$work/driver.in" "$work/driver.out"
wine "$bin/qpcl_gui_driver.exe" < "$work/driver.in" > "$work/driver.out" 2>"$work/driver.err" &
driver_pid=$!
exec 5> "$work/driver.in" 6< "$work/driver.out"
drive "env ProgramData $(winepath -w "$work" 2>/dev/null)"
drive "start \"$(winepath -w "$bin/QPCL32.exe" 2>/dev/null)\""
[ "${reply%% *}" = started ] || fail "QPCL32 did not start: $reply"

drive "wait #32770 Login 60"
[ "$reply" != none ] || fail "no log-in dialog"
dialog=$reply
drive "settext $dialog 317 $windows_user"
drive "settext $dialog 318 $windows_user-pw" "settext $dialog 318 (the password)"
[ "$reply" = ok ] || fail "the password was not typed: $reply"
drive "command $dialog 1"
drive "wait QPMain 60"
[ "$reply" != none ] || fail "the main window did not show after the log-in"
main=$reply

# The Linux user reads commands from a pipe the script writes as the exchange goes on.
mkfifo "$work/linux.in"
"$qpclient" --ca "$ca" --port "$own_agent" --user "$linux_user" --password "$linux_user-pw" \
    < "$work/linux.in" > "$work/linux.out" 2>&1 &
linux_pid=$!
exec 3> "$work/linux.in"
wait_for "$work/linux.out" "logged in" || fail "the Linux user did not log in"

text=$(printf 'hello from linux, gr\xc3\xbc\xc3\x9fe \xe2\x82\xac')
echo "send $windows_user $text" >&3
drive "wait QPConversation $linux_user 60"
[ "$reply" != none ] || fail "no conversation window with $linux_user in its title opened"
conversation=$reply
drive "expect $conversation 337 $text 30"
[ "$reply" = ok ] || fail "the transcript did not show the message: $reply"

answer=$(printf 'reply from windows, gr\xc3\xbc\xc3\x9fe \xe2\x82\xac')
drive "settext $conversation 336 $answer"
[ "$reply" = ok ] || fail "the reply was not put into the compose box: $reply"
drive "command $conversation 32858"
# The Linux client shows the reply as its text, on one line of its own.
wait_for "$work/linux.out" "message from .*$windows_user" || fail "the reply did not reach the Linux client"
grep -qx "\* message from .*$windows_user.*: $answer" "$work/linux.out" ||
    fail "the Linux client did not show the reply as its text"
grep -q "rtf1" "$work/linux.out" && fail "the Linux client showed RTF"
drive "expect $conversation 337 $answer 10"
[ "$reply" = ok ] || fail "the transcript did not show the reply: $reply"
drive "text $conversation 336"
[ -z "$reply" ] || fail "the compose box kept the sent text: $reply"

drive "command $main 32775"
drive "ended 30"
[ "$reply" = "ended 0" ] || fail "the Exit command did not end the program with code 0: $reply"
echo quit >&3
wait "$linux_pid" || true
linux_pid=""
echo "driver:"; cat "$work/driver.log"
echo "Linux side:"; cat "$work/linux.out"
