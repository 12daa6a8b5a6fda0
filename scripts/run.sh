#!/usr/bin/env bash
# Installs what is needed, builds the Linux flavour and starts the main job: a private directory server
# on 127.0.0.1 with the system's schema and the demo users, until Ctrl-C.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

"$QP_SOURCE_DIR/scripts/setup.sh"
"$QP_SOURCE_DIR/scripts/build.sh" linux

qp_log "Main job"
echo "Built: the server base and network libraries, the directory access layer with its client libraries,"
echo "       the messaging engine's directory model and the full-text engine ($QP_BUILD_LINUX)."
echo "The messaging and archive agents are still to come; the directory they will run against starts now."
exec "$QP_BUILD_LINUX/tests/fixtures/slapd/qp_demo_directory" "${QP_RUN_DIR:-$QP_SOURCE_DIR/build/run}"
