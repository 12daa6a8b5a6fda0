#!/usr/bin/env bash
# Installs what is needed, builds the Linux flavour and starts the main job: a private directory server
# on 127.0.0.1 whose data lives in build/run (or $QP_RUN_DIR), prepared on its first start with the schema
# tool (schema, default entries) and the demo users, and reused as it was left by later starts; then the
# messaging agent qpma on 127.0.0.1 with TLS (a self-signed certificate made once and kept in the run folder)
# and its log in the run folder, with its web console on 127.0.0.1 over TLS too (its password made once and
# kept in the run folder, readable by the owner only), and the archive agent qpaa in the foreground with its
# log in the run folder and its own web console on 127.0.0.1 over TLS (same user and password file); beside
# them a private SNMP daemon (net-snmp's snmpd, no root, on a loopback port) loading the SNMP plug-in, with
# which both agents register. Prints how to log in with qpclient, how to reach the consoles and the
# snmpwalk command that shows the agents, and runs until Ctrl-C or
# SIGTERM, which stop the archive agent, the messaging agent, the SNMP daemon and then the directory server
# (only the processes started here, by their PIDs).
# It installs and builds only what the main job runs (scripts/setup.sh main, scripts/build.sh main). With
# --windows, once the servers are up, the Windows client is cross-built in the background
# (scripts/windows-client.sh, its output in the run folder's windows-client.log) and its package put where
# the running messaging agent serves it.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

run_start=$(date +%s)
windows=""
for arg in "$@"; do
    case "$arg" in
        --windows) windows=1 ;;
        *) echo "usage: run.sh [--windows]" >&2; exit 2 ;;
    esac
done

"$QP_SOURCE_DIR/scripts/setup.sh" main
"$QP_SOURCE_DIR/scripts/build.sh" main

run="${QP_RUN_DIR:-$QP_SOURCE_DIR/build/run}"
ma_port="${QP_MA_PORT:-8300}"
console_port="${QP_MA_CONSOLE_PORT:-$((ma_port + 1))}"
snmp_port="${QP_SNMP_PORT:-$((ma_port + 61))}"                           # the SNMP daemon's UDP port
snmp_registration_port="${QP_SNMP_REGISTRATION_PORT:-$((ma_port + 2))}"  # the plug-in's registration server
mtp_port="${QP_AA_MTP_PORT:-8312}"
aa_port="${QP_AA_PORT:-8310}"  # the archive search service
aa_console_port="${QP_AA_CONSOLE_PORT:-8314}"
mkdir -p "$run"
run="$(cd "$run" && pwd)"
chmod 700 "$run"

qp_log "Main job"
echo "Built: the server libraries, the directory access layer, the messaging engine and agent, the archive"
echo "       agent, the full-text engine, the SNMP plug-in and the command-line clients ($QP_BUILD_LINUX)."

# The agent's certificate: self-signed for 127.0.0.1 and localhost, made once and kept with the run folder.
cert_dir="$run/certs"
cert="$cert_dir/qpma-cert.pem"
key="$cert_dir/qpma-key.pem"
if [ ! -s "$cert" ] || [ ! -s "$key" ]; then
    mkdir -p "$cert_dir"
    chmod 700 "$cert_dir"
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
        -keyout "$key" -out "$cert" -subj "/CN=Quillpost demo agent" \
        -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -addext "basicConstraints=critical,CA:TRUE" \
        2>/dev/null)
    chmod 644 "$cert"
    echo "Made a self-signed certificate for the agent: $cert"
fi

# The archive agent's certificate for its MTP receiver, made the same way. Each agent trusts the other's:
# qpma checks qpaa through "archive-trust.pem", qpaa its senders through "messaging-trust.pem".
aa_cert="$cert_dir/qpaa-cert.pem"
aa_key="$cert_dir/qpaa-key.pem"
if [ ! -s "$aa_cert" ] || [ ! -s "$aa_key" ]; then
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
        -keyout "$aa_key" -out "$aa_cert" -subj "/CN=Quillpost demo archive agent" \
        -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -addext "basicConstraints=critical,CA:TRUE" \
        2>/dev/null)
    chmod 644 "$aa_cert"
    echo "Made a self-signed certificate for the archive agent: $aa_cert"
fi
cp "$aa_cert" "$cert_dir/archive-trust.pem"
cp "$cert" "$cert_dir/messaging-trust.pem"

# The web consoles' password (both agents'): made once, kept readable by the owner only, like the
# directory's administrator password.
console_user="admin"
console_password_file="$run/console-password"
if [ ! -s "$console_password_file" ]; then
    (umask 077 && openssl rand -hex 16 > "$console_password_file")
fi
chmod 600 "$console_password_file"

directory_pid=""
agent_pid=""
archive_pid=""
snmp_pid=""
windows_pid=""
stop_all() {
    trap '' INT TERM
    # The Windows client step runs in a process group of its own (its session): all of it stops.
    if [ -n "$windows_pid" ] && kill -0 "$windows_pid" 2>/dev/null; then
        echo "Stopping the Windows client step (pid $windows_pid); run it again to finish it."
        kill -TERM -- "-$windows_pid" 2>/dev/null || true
        wait "$windows_pid" 2>/dev/null || true
    fi
    if [ -n "$archive_pid" ] && kill -0 "$archive_pid" 2>/dev/null; then
        echo "Stopping the archive agent (pid $archive_pid)."
        kill -TERM "$archive_pid" 2>/dev/null || true
        wait "$archive_pid" 2>/dev/null || true
    fi
    if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then
        echo "Stopping the messaging agent (pid $agent_pid)."
        kill -TERM "$agent_pid" 2>/dev/null || true
        wait "$agent_pid" 2>/dev/null || true
    fi
    if [ -n "$snmp_pid" ] && kill -0 "$snmp_pid" 2>/dev/null; then
        echo "Stopping the SNMP daemon (pid $snmp_pid)."
        kill -TERM "$snmp_pid" 2>/dev/null || true
        wait "$snmp_pid" 2>/dev/null || true
    fi
    if [ -n "$directory_pid" ] && kill -0 "$directory_pid" 2>/dev/null; then
        kill -TERM "$directory_pid" 2>/dev/null || true
        wait "$directory_pid" 2>/dev/null || true
    fi
    rm -f "$run/qpma.secrets" "$run/qpaa.secrets"
}
trap 'stop_all; exit 0' INT TERM
trap 'stop_all' EXIT

# The servers' own text-cipher key, which guards the archive passphrase in the directory and in every
# archive file's header: made once for this run folder, before its directory is first prepared, and
# readable by the owner only. A run folder prepared before this key existed keeps the built-in one.
settings_dir="$run/root/etc/opt/varden/quillpost"
if [ ! -e "$settings_dir/quillpost.conf" ] && [ ! -e "$run/directory/prepared" ]; then
    mkdir -p "$settings_dir"
    key0="$(openssl rand -hex 32 | fold -w2 | grep -v '^00$' | head -n 7 | tr -d '\n')"
    (umask 077 && printf '# The servers of this run folder; made by scripts/run.sh.\ncipher.key0 = %s\n' "$key0" \
        > "$settings_dir/quillpost.conf")
    unset key0
fi
# The archive module's character table, from the search library's build.
mkdir -p "$run/root/opt/varden/lib"
cp -f "$QP_BUILD_LINUX/search/kschr215.dat" "$run/root/opt/varden/lib/kschr215.dat"

# The directory server (its own session, so that Ctrl-C reaches this script only and the order of the stop
# stays ours). Its connection details appear in the run folder once it is up.
rm -f "$run/directory.env"
setsid "$QP_BUILD_LINUX/tools/demo_directory/qp_demo_directory" "$run" &
directory_pid=$!
for _ in $(seq 1 600); do
    [ -s "$run/directory.env" ] && break
    kill -0 "$directory_pid" 2>/dev/null || { echo "The directory server did not start." >&2; exit 1; }
    sleep 0.5
done
[ -s "$run/directory.env" ] || { echo "The directory server did not come up in time." >&2; exit 1; }
# shellcheck disable=SC1091
. "$run/directory.env"
ldap_port="${QP_LDAP_URL##*:}"
export QP_ROOT

# SNMP: the plug-in's options file (shared with the agents) under the root folder, SNMP switched on for
# both agents in their directory objects, and a private snmpd loading the plug-in as module Hbqweb.
snmp_dir="$run/snmp"
snmp_mibs="$QP_BUILD_LINUX/server/snmp/mibs"
mkdir -p "$snmp_dir/state" "$QP_ROOT/etc/opt/varden/quillpost"
printf '; options of the SNMP plug-in and the agents\n/daemonPort=%s\n/pollsecs=5\n/mibdir=%s\n' \
    "$snmp_registration_port" "$snmp_mibs" > "$QP_ROOT/etc/opt/varden/quillpost/qpsnmp.conf"
bind_password="$run/.bind-password"
(umask 077 && printf '%s' "$(cat "$QP_LDAP_ADMIN_PASSWORD_FILE")" > "$bind_password")
printf 'dn: cn=%s,ou=LINUXSERVER,%s\nchangetype: modify\nreplace: vqpSNMP\nvqpSNMP: 1\n\n' \
    MessagingAgent "$QP_SERVICE_DN" ArchiveAgent "$QP_SERVICE_DN" | LDAPNOINIT=1 ldapmodify -x -H "$QP_LDAP_URL" -D "$QP_LDAP_ADMIN_DN" -y "$bind_password" \
    > /dev/null
rm -f "$bind_password"
printf '[snmp] persistentDir %s\n[snmp] mibs :\nagentAddress udp:127.0.0.1:%s\nrocommunity public 127.0.0.1\n%s\n' \
    "$snmp_dir/state" "$snmp_port" "dlmod Hbqweb $QP_BUILD_LINUX/server/snmp/libqpsnmp.so" > "$snmp_dir/snmpd.conf"
setsid /usr/sbin/snmpd -f -C -c "$snmp_dir/snmpd.conf" -I -smux -Lf "$run/snmpd.log" > /dev/null 2>&1 &
snmp_pid=$!
for _ in $(seq 1 150); do
    kill -0 "$snmp_pid" 2>/dev/null || { echo "The SNMP daemon did not start; see $run/snmpd.log." >&2; exit 1; }
    (exec 3<>"/dev/tcp/127.0.0.1/$snmp_registration_port") 2>/dev/null && break
    sleep 0.2
done

# The directory and console passwords reach the agent through a start-up file only its owner can read.
secrets="$run/qpma.secrets"
(umask 077 && printf '; read by qpma at start-up\n-ldappwd=%s\n-httpuser=%s\n-httppassword=%s\n' \
    "$(cat "$QP_LDAP_ADMIN_PASSWORD_FILE")" "$console_user" "$(cat "$console_password_file")" > "$secrets")
agent_log="$run/ma-log"
mkdir -p "$agent_log"
agent_dn="cn=MessagingAgent,ou=LINUXSERVER,$QP_SERVICE_DN"
setsid "$QP_BUILD_LINUX/server/ma/qpma" "-home=$agent_dn" -ldapipaddr=127.0.0.1 "-ldapport=$ldap_port" \
    "-ldapuser=$QP_LDAP_ADMIN_DN" "@$secrets" -ip=127.0.0.1 "-port=$ma_port" -ssl=enable \
    "-certfile=$cert" "-keyfile=$key" "-certpath=$cert_dir" "-log=$agent_log" "-httpport=$console_port" \
    -httpssl=enable -mtpipaddr=127.0.0.1 "-mtpport=$mtp_port" > "$run/qpma.out" 2>&1 &
agent_pid=$!
ready=""
for _ in $(seq 1 300); do
    kill -0 "$agent_pid" 2>/dev/null || break
    if (exec 3<>"/dev/tcp/127.0.0.1/$ma_port") 2>/dev/null &&
        (exec 3<>"/dev/tcp/127.0.0.1/$console_port") 2>/dev/null; then
        ready=1
        break
    fi
    sleep 0.2
done
if [ -z "$ready" ]; then
    echo "The messaging agent did not start; its output ($run/qpma.out):" >&2
    tail -n 20 "$run/qpma.out" >&2 || true
    exit 1
fi

# The archive agent in the foreground of its own session, its directory and console passwords in its own
# start-up file; its console answers over TLS with its MTP certificate.
# It starts its archive module with the system's archive passphrase from the directory (made by the schema
# tool, enciphered under the key above) and keeps its store and queue under $run/agents/aa.
archive_secrets="$run/qpaa.secrets"
(umask 077 && printf '; read by qpaa at start-up\n-ldappwd=%s\n-httpuser=%s\n-httppassword=%s\n' \
    "$(cat "$QP_LDAP_ADMIN_PASSWORD_FILE")" "$console_user" "$(cat "$console_password_file")" > "$archive_secrets")
archive_log="$run/aa-log"
mkdir -p "$archive_log"
archive_dn="cn=ArchiveAgent,ou=LINUXSERVER,$QP_SERVICE_DN"
setsid "$QP_BUILD_LINUX/server/aa/qpaa" "-home=$archive_dn" -ldapipaddr=127.0.0.1 "-ldapport=$ldap_port" \
    "-ldapuser=$QP_LDAP_ADMIN_DN" "@$archive_secrets" -ip=127.0.0.1 "-port=$aa_port" -ssl=enable \
    "-log=$archive_log" "-mtpport=$mtp_port" -mtpssl=enable "-certfile=$aa_cert" "-keyfile=$aa_key" "-certpath=$cert_dir" \
    "-httpport=$aa_console_port" -httpssl=enable > "$run/qpaa.out" 2>&1 &
archive_pid=$!
ready=""
for _ in $(seq 1 300); do
    kill -0 "$archive_pid" 2>/dev/null || break
    if grep -q "Web Console: " "$run/qpaa.out" 2>/dev/null &&
        (exec 3<>"/dev/tcp/127.0.0.1/$aa_console_port") 2>/dev/null; then
        ready=1
        break
    fi
    sleep 0.2
done
if [ -z "$ready" ]; then
    echo "The archive agent did not start; its output ($run/qpaa.out):" >&2
    tail -n 20 "$run/qpaa.out" >&2 || true
    exit 1
fi

client="$QP_BUILD_LINUX/tools/qpclient/qpclient"
archive_client="$QP_BUILD_LINUX/tools/qpclient/qparc"
cat <<EOF

Messaging agent qpma running (pid $agent_pid) on 127.0.0.1:$ma_port with TLS.
  certificate (also the CA file for clients): $cert
  its log: $agent_log, its output: $run/qpma.out

Its web console: https://127.0.0.1:$console_port/ over TLS with the same certificate, user $console_user,
  password in $console_password_file (readable by you only), e.g.:
  curl --cacert $cert -K - https://127.0.0.1:$console_port/ <<< "user = $console_user:\$(cat $console_password_file)"

Log in a demo user from other terminals (alice, bob and dave; passwords NAME-pw), e.g.:
  $client --ca $cert --port $ma_port --user alice --password alice-pw
  $client --ca $cert --port $ma_port --user bob --password bob-pw
then type "help"; for example "watch bob", "set busy in a meeting", "send bob hello".

Archive agent qpaa running (pid $archive_pid) in the foreground on $archive_dn,
  receiving conversations over MTP on 127.0.0.1:$mtp_port with TLS (certificate $aa_cert),
  answering archive searches on 127.0.0.1:$aa_port with TLS (the same certificate); alice may search.
  its log: $archive_log, its output: $run/qpaa.out
  stored conversations: $run/agents/aa/store/*.maf (after the users leave the conversation)
Its web console: https://127.0.0.1:$aa_console_port/ over TLS with its certificate, the same user and password:
  curl --cacert $aa_cert -K - https://127.0.0.1:$aa_console_port/ <<< "user = $console_user:\$(cat $console_password_file)"
Once alice and bob have talked and both quit, ask for an index update and find the conversation:
  $archive_client --ca $aa_cert --user $console_user --password-file $console_password_file update --console-port $aa_console_port
  $archive_client --ca $aa_cert --port $aa_port --user alice --password alice-pw search --text hello
  $archive_client --ca $aa_cert --port $aa_port --user alice --password alice-pw show 1 --text hello

SNMP daemon running (pid $snmp_pid) on udp 127.0.0.1:$snmp_port with the plug-in (its log: $run/snmpd.log);
  both agents registered with it (a row each), polled every 5 seconds:
  snmpwalk -v2c -c public -M $snmp_mibs -m QPMA-MIB:QPAA-MIB 127.0.0.1:$snmp_port 1.3.6.1.4.1.32473.1.15

Press Ctrl-C to stop the archive agent, the messaging agent, the SNMP daemon and the directory server.
EOF
echo "Ready in $(($(date +%s) - run_start)) s (packages, build and start)."

if [ -n "$windows" ]; then
    windows_log="$run/windows-client.log"
    QP_RUN_DIR="$run" setsid "$QP_SOURCE_DIR/scripts/windows-client.sh" </dev/null >"$windows_log" 2>&1 &
    windows_pid=$!
    echo
    echo "Building the Windows client in the background (pid $windows_pid; the README says how long it takes);"
    echo "  its progress: tail -f $windows_log"
fi

# Until a stop signal, or until one of the three ends by itself; the end of the Windows step is told.
while kill -0 "$archive_pid" 2>/dev/null && kill -0 "$agent_pid" 2>/dev/null &&
    kill -0 "$directory_pid" 2>/dev/null; do
    if [ -n "$windows_pid" ] && ! kill -0 "$windows_pid" 2>/dev/null; then
        if wait "$windows_pid"; then
            echo
            tail -n 4 "$windows_log"
        else
            echo "The Windows client step failed; see $windows_log." >&2
        fi
        windows_pid=""
    fi
    sleep 1 &
    wait $! || true
done
echo "A server ended by itself; see $run/qpma.out and $run/qpaa.out." >&2
exit 1
