#!/usr/bin/env bash
# The messaging agent beside a packaged XMPP server under the same chat load, in one run, with the ratios.
# qpma_load (release build) at 50, 500 and 2500 pairs over TLS, each sender sending M 100-byte messages
# with at most W outstanding (sent, not yet arrived) and 100 logins in flight; then the peer through the
# peer bench's run.sh with the same pairs, M, W, TLS, logins in flight and client threads; then the
# slow-reader run (one receiver paused for 10 s while 1000 pairs run). Prints one markdown table and keeps
# every raw output in $OUT. With the directory bound on (the default), each qpma size is followed by the
# directory operations of as many logins run straight against the same directory server with the same
# logins in flight (qpma_load --directory-bound), and a second table sets qpma's logins/s beside them.
#
# Usage (as root, for the peer server's user and packages): bench/peer_compare.sh
# Environment: BUILD (build/linux), PAIRS ("50 500 2500"), M (200), W (10), PIPELINE (W: requests a qpma
# sender has sent without their reply yet; the XMPP messages have no reply, so W matches them), CPUS
# (2-7: cores 0-1 are kept for timing runs), PEERBENCH (/work/shared/peerbench, only read), PEER
# (ejabberd), SLOW_PAIRS (1000, 0 for none), SLOW_SECONDS (10), OUT (a new folder under /tmp),
# DIRECTORY_BOUND (1; 0 for none), QPMA_ONLY (0; 1 runs qpma and the directory only, without the peer).
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${BUILD:-$HERE/../build/linux}
QPMA_LOAD=$BUILD/bench/qpma_load
PAIRS=${PAIRS:-50 500 2500}
M=${M:-200}
W=${W:-10}
PIPELINE=${PIPELINE:-$W}
CPUS=${CPUS:-2-7}
PEERBENCH=${PEERBENCH:-/work/shared/peerbench}
PEER=${PEER:-ejabberd}
SLOW_PAIRS=${SLOW_PAIRS:-1000}
SLOW_SECONDS=${SLOW_SECONDS:-10}
OUT=${OUT:-$(mktemp -d /tmp/peer_compare.XXXXXX)}
DIRECTORY_BOUND=${DIRECTORY_BOUND:-1}
QPMA_ONLY=${QPMA_ONLY:-0}
LOGIN_CONC=100   # logins in flight, both sides
THREADS=4        # client threads of the message load, both sides
mkdir -p "$OUT"
log() { echo "[$(date +%T)] $*" >&2; }
load1() { cut -d' ' -f1 /proc/loadavg; }

[ -x "$QPMA_LOAD" ] || { echo "no $QPMA_LOAD: build the linux flavour first" >&2; exit 1; }
[ "$QPMA_ONLY" = 1 ] || [ -x "$PEERBENCH/run.sh" ] || { echo "no $PEERBENCH/run.sh" >&2; exit 1; }

# The peer server from Debian, with its packaged service stopped and disabled: run.sh starts its own private
# instance on 127.0.0.1 and a packaged one would take cores meanwhile.
ensure_peer() {
    if ! dpkg -s "$PEER" >/dev/null 2>&1 || ! command -v g++ >/dev/null || ! dpkg -s libssl-dev >/dev/null 2>&1; then
        log "installing $PEER g++ libssl-dev"
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y "$PEER" g++ libssl-dev >&2 ||
            return 1
    fi
    if [ -d /run/systemd/system ]; then
        systemctl disable --now "$PEER" >/dev/null 2>&1
    else
        # Only when it runs: its stop command would start an epmd daemon otherwise.
        if pgrep -f "beam.smp.* $PEER@" >/dev/null && [ -x "/etc/init.d/$PEER" ]; then
            "/etc/init.d/$PEER" stop >/dev/null 2>&1
        fi
        command -v systemctl >/dev/null && systemctl disable "$PEER" >/dev/null 2>&1   # the unit's links only
        update-rc.d "$PEER" disable >/dev/null 2>&1
    fi
    return 0
}
[ "$QPMA_ONLY" = 1 ] || ensure_peer || { echo "the peer server could not be installed" >&2; exit 1; }

users=""
for p in $PAIRS; do users="$users${users:+,}$((2 * p))"; done

bound=()
[ "$DIRECTORY_BOUND" = 1 ] && bound=(--directory-bound)
log "qpma_load: users $users, $M messages per sender, window $W, pipeline $PIPELINE, TLS, cores $CPUS" \
    "${bound:+(directory bound) }(output in $OUT)"
taskset -c "$CPUS" "$QPMA_LOAD" --users "$users" --messages "$M" --window "$W" --pipeline "$PIPELINE" \
    --login-threads "$LOGIN_CONC" --workers "$THREADS" --timeout 300 "${bound[@]}" > "$OUT/qpma.out" 2> "$OUT/qpma.err"
grep '^RESULT' "$OUT/qpma.out" > "$OUT/results.txt"

[ "$QPMA_ONLY" = 1 ] || for p in $PAIRS; do
    log "$PEER: $p pairs"
    before=$(load1)
    TLS=1 THREADS=$THREADS LOGIN_CONC=$LOGIN_CONC PEERBENCH_WORK=${PEERBENCH_WORK:-/tmp/peerbench} \
        taskset -c "$CPUS" "$PEERBENCH/run.sh" "$PEER" "$p" "$M" "$W" > "$OUT/peer-$p.out" 2> "$OUT/peer-$p.err"
    line=$(grep '^SUMMARY' "$OUT/peer-$p.out" | tail -1)
    [ -n "$line" ] && echo "$line load_msg=$before load_after=$(load1)" >> "$OUT/results.txt"
done

if [ "$SLOW_PAIRS" -gt 0 ]; then
    log "qpma_load: slow reader, $SLOW_PAIRS pairs, one receiver paused $SLOW_SECONDS s"
    taskset -c "$CPUS" "$QPMA_LOAD" --users $((2 * SLOW_PAIRS)) --slow-reader "$SLOW_SECONDS" \
        --seconds "$SLOW_SECONDS" \
        --window "$W" --pipeline "$PIPELINE" --login-threads "$LOGIN_CONC" --workers "$THREADS" > "$OUT/slow.out" \
        2> "$OUT/slow.err"
    grep '^RESULT' "$OUT/slow.out" | sed 's/label=qpma/label=qpma-slow/' >> "$OUT/results.txt"
fi

# One row per server and size, then the ratio qpma/peer per size.
awk -v peer="$PEER" -v pairs="$PAIRS" '
function parse(line,   i, n, f) {
    delete v
    n = split(line, f, " ")
    for (i = 1; i <= n; i++) if ((k = index(f[i], "=")) > 0) v[substr(f[i], 1, k - 1)] = substr(f[i], k + 1)
}
function ratio(a, b) { return (b > 0 && a >= 0) ? sprintf("%.2f", a / b) : "-" }
/^RESULT/ || /^SUMMARY/ {
    parse($0)
    p = v["P"] + 0
    if (v["label"] == "qpma") {
        q_pipe[p] = v["pipeline"]; q_rate[p] = v["rate_steady"]; q_p50[p] = v["p50_ms"]; q_p99[p] = v["p99_ms"]; q_max[p] = v["max_ms"]
        q_login[p] = v["login_rate"]; q_rss[p] = v["rss_per_session_B"] / 1024; q_cpu[p] = v["cpu_us_msg"]
        q_msgs[p] = v["delivered"] "/" v["expected"]; q_load[p] = v["load_msg"]; q_to[p] = v["timeout"]
        if ("dir_login_rate" in v && v["dir_login_rate"] > 0) {
            d_login[p] = v["dir_login_rate"]; d_write[p] = v["dir_write_rate"]; d_ops[p] = v["dir_op_rate"]
            q_load_login[p] = v["load_login"]
        }
    } else if (v["label"] == "qpma-slow") {
        slow = sprintf("| slow reader: %d pairs, one receiver paused %s s (pipeline %s) | others: %s msg/s, p50 %.1f ms," \
            " p99 %.1f ms, max %.1f ms | the paused receiver: %s messages, the latest after %.0f ms | agent RSS" \
            " %.1f MB after the logins, peak %.1f MB during the run | load %s |",
            p, v["pause_s"], v["pipeline"], v["rate_all"], v["p50_ms"], v["p99_ms"], v["max_ms"], v["paused_recv"], v["paused_max_ms"],
            v["rss_login_kb"] / 1024, v["rss_peak_kb"] / 1024, v["load_msg"])
    } else {
        split(v["msgs"], got, "/")
        e_rate[p] = v["rate_steady"]; e_p50[p] = v["p50_ms"]; e_p99[p] = v["p99_ms"]; e_max[p] = v["max_ms"]
        e_login[p] = v["login_rate"]; e_rss[p] = v["rss_per_session_B"] / 1024
        e_cpu[p] = got[1] > 0 ? 1e6 * v["srv_cpu_msg_s"] / got[1] : -1
        e_msgs[p] = v["msgs"]; e_load[p] = v["load_msg"]; e_to[p] = v["timeout"]
    }
}
END {
    print "| pairs | server | delivered | msg/s (steady) | p50 ms | p99 ms | max ms | logins/s | RSS KB/session" \
          " | CPU us/msg | load avg |"
    print "|---|---|---|---|---|---|---|---|---|---|---|"
    n = split(pairs, order, " ")
    for (i = 1; i <= n; i++) {
        p = order[i] + 0
        if (p in q_rate)
            printf "| %d | qpma (pipeline %s) | %s%s | %.0f | %.1f | %.1f | %.1f | %.0f | %.1f | %.1f | %s |\n", p, q_pipe[p], q_msgs[p],
                q_to[p] == 1 ? " (timeout)" : "", q_rate[p], q_p50[p], q_p99[p], q_max[p], q_login[p], q_rss[p], q_cpu[p], q_load[p]
        if (p in e_rate)
            printf "| %d | %s | %s%s | %.0f | %.1f | %.1f | %.1f | %.0f | %.1f | %.1f | %s |\n", p, peer, e_msgs[p],
                e_to[p] == 1 ? " (timeout)" : "", e_rate[p], e_p50[p], e_p99[p], e_max[p], e_login[p], e_rss[p], e_cpu[p], e_load[p]
        if ((p in q_rate) && (p in e_rate))
            printf "| %d | **qpma/%s** | | **%s** | %s | %s | %s | **%s** | %s | %s | |\n", p, peer, ratio(q_rate[p], e_rate[p]),
                ratio(q_p50[p], e_p50[p]), ratio(q_p99[p], e_p99[p]), ratio(q_max[p], e_max[p]), ratio(q_login[p], e_login[p]),
                ratio(q_rss[p], e_rss[p]), ratio(q_cpu[p], e_cpu[p])
    }
    if (slow != "") { print ""; print slow }
    header = 0
    for (i = 1; i <= n; i++) {
        p = order[i] + 0
        if (!(p in d_login)) continue
        if (!header++) {
            print ""
            print "| pairs | qpma logins/s | directory alone: login equivalents/s (requests/s) | directory alone:" \
                  " last-login writes/s | **qpma ÷ directory logins** | qpma ÷ directory writes | load avg |"
            print "|---|---|---|---|---|---|---|"
        }
        printf "| %d | %.0f | %.0f (%.0f) | %.0f | **%s** | %s | %s |\n", p, q_login[p], d_login[p], d_ops[p], d_write[p],
            ratio(q_login[p], d_login[p]), ratio(q_login[p], d_write[p]), q_load_login[p]
    }
}' "$OUT/results.txt"
log "raw outputs in $OUT"
