#!/usr/bin/env bash
# The tree's floors, checked on the include lines of every source file under git: a folder may include
# only what stands below it.
#   check_includes.sh SOURCE_DIR      prints each include that breaks a rule; exits 1 if there is one
#   - engine/ and server/aa/ include neither tools/ nor server/ma/ (the client engine and the archive
#     agent stand on common/ and server/agent/, not on a program or the messaging agent);
#   - engine/ includes nothing of server/engine/ (what the client engine shares with the messaging engine
#     lives in common/);
#   - server/ includes neither engine/ nor client/ (the servers never lean on the Windows client);
#   - common/ includes only common/ and server/base/ (both ends of a wire build it);
#   - nothing outside tools/ includes the command-line clients (tools/qpclient): their wire is common/wire.
set -euo pipefail
cd "$1"
status=0
# rule: folder (prefix of the including file), pattern of forbidden include targets, why
check() {
    local folder="$1" forbidden="$2" why="$3" hits
    hits="$(git grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($forbidden)" -- "$folder" || true)"
    if [ -n "$hits" ]; then
        printf '%s\n' "$hits" | sed "s|\$|    <- $why|"
        status=1
    fi
}
check engine/ 'tools/|server/ma/' "engine/ includes neither tools/ nor server/ma/"
check engine/ 'server/engine/' "engine/ includes nothing of server/engine/ (its shared parts are in common/)"
check server/aa/ 'tools/|server/ma/' "server/aa/ includes neither tools/ nor server/ma/"
check server/ 'engine/|client/' "server/ includes neither engine/ nor client/"
if [ -d common ]; then
    hits="$(git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' -- common/ |
        grep -vE '#[[:space:]]*include[[:space:]]+"(common|server/base)/' || true)"
    if [ -n "$hits" ]; then
        printf '%s\n' "$hits" | sed 's|$|    <- common/ includes only common/ and server/base/|'
        status=1
    fi
fi
check ':(exclude)tools/' 'tools/qpclient/' "the clients' wire is included from common/wire, not from tools/qpclient"
[ "$status" = 0 ] && echo "include rules kept"
exit "$status"
