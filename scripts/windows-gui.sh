#!/usr/bin/env bash
# Starts the Windows GUI client QPCL32 against the main job's servers (scripts/run.sh): builds the Windows
# flavour when its programs are missing, prepares a Wine prefix of its own in the run folder (build/run,
# or $QP_RUN_DIR; not the tests' prefix) with the session library QPCA32 and the provider QPCP32
# registered, trusts the agents' certificates through the engine's settings file inside that prefix
# (C:\ProgramData\Varden\Quillpost\quillpost.conf: Wine sets %ProgramData% itself), presets 127.0.0.1 and
# the messaging agent's port ($QP_MA_PORT, 8300) in the client's cached log-in, and starts QPCL32 on your
# display. Without a display it runs under xvfb-run, types the password of $QP_CLIENT_PASSWORD (when set)
# into the log-in dialog, takes a screenshot (qpcl32.png in the run folder) and ends the client.
#   windows-gui.sh [--user ID]
# --user goes to the client as "/U-ID". The password never goes on a command line (process lists show
# them to every user of the machine).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

user=""
while [ $# -gt 0 ]; do
    case "$1" in
        --user) user="$2"; shift 2 ;;
        *) echo "usage: windows-gui.sh [--user ID]" >&2; exit 2 ;;
    esac
done

run="${QP_RUN_DIR:-$QP_SOURCE_DIR/build/run}"
ma_port="${QP_MA_PORT:-8300}"
bin="$QP_BUILD_WINDOWS/client"
for cert in qpma-cert.pem qpaa-cert.pem; do
    [ -f "$run/certs/$cert" ] || { echo "no $run/certs/$cert: start the main job first (scripts/run.sh)" >&2; exit 1; }
done

needed=("$bin/QPCL32.exe" "$bin/QPCLEN.dll" "$bin/QPCA32.dll" "$bin/QPCP32.dll" "$bin/QPCH32.dll"
        "$bin/qpenv1.dll")
for file in "${needed[@]}"; do
    if [ ! -f "$file" ]; then
        qp_log "Building the Windows flavour (missing: $(basename "$file"))"
        "$QP_SOURCE_DIR/scripts/build.sh" windows
        break
    fi
done

# The client's own prefix: its registry holds the client's settings and cached log-in.
export WINEPREFIX="$run/wine-client"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    qp_log "Preparing the client's Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
fi
wine regsvr32 /s "$(winepath -w "$bin/QPCA32.dll")"
wine regsvr32 /s "$(winepath -w "$bin/QPCP32.dll")"

# One PEM file with both agents' certificates (the archive search talks to the archive agent).
agents_pem="$WINEPREFIX/agents.pem"
cat "$run/certs/qpma-cert.pem" "$run/certs/qpaa-cert.pem" >"$agents_pem"
conf_dir="$WINEPREFIX/drive_c/ProgramData/Varden/Quillpost"
mkdir -p "$conf_dir"
printf 'client.agentcertificates = %s\r\n' "$(winepath -w "$agents_pem")" >"$conf_dir/quillpost.conf"

login_key='HKCU\SOFTWARE\Varden\Quillpost\Login'
wine reg add "$login_key" /v Address /t REG_SZ /d 127.0.0.1 /f >/dev/null
wine reg add "$login_key" /v Port /t REG_SZ /d "$ma_port" /f >/dev/null

args=()
[ -z "$user" ] || args+=("/U-$user")
program="$bin/QPCL32.exe"

if [ -n "${DISPLAY:-}" ]; then
    qp_log "Starting QPCL32 (log in at 127.0.0.1:$ma_port)"
    wine "$program" "${args[@]}"
    exit 0
fi

# The steps above started this prefix's Wine server without a display, and a desktop made then stays
# without one: end it, so that the client's desktop is made on the virtual display.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
qp_log "No display: running QPCL32 under xvfb-run"
shot="$run/qpcl32.png"
rm -f "$shot"
# The client runs until the screenshot is taken; the prefix's Wine server then ends it.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    wine "$1" "${@:4}" & client=$!
    shown() { xwininfo -root -tree 2>/dev/null | grep -q "\"$1\""; }
    for _ in $(seq 1 60); do sleep 1; shown "Varden Quillpost Login" && break; done
    if [ -n "${QP_CLIENT_PASSWORD:-}" ] && shown "Varden Quillpost Login"; then
        sleep 2
        printf "%s\n" "$QP_CLIENT_PASSWORD" | python3 "$3"
        for _ in $(seq 1 30); do sleep 1; shown "Varden Quillpost Login" || break; done
    fi
    sleep 5
    import -window root "$2" || true
    wineserver -k
    wait "$client" 2>/dev/null || true
' windows-gui "$program" "$shot" "$QP_SOURCE_DIR/scripts/x11-type.py" "${args[@]}"
if [ -f "$shot" ]; then echo "Screenshot: $shot"; else echo "no screenshot was taken" >&2; exit 1; fi
