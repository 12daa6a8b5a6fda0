#!/usr/bin/env bash
# Installs what is needed, builds the Linux flavour and starts the main job: a private directory server
# on 127.0.0.1 whose data lives in build/run (or $QP_RUN_DIR), prepared on its first start with the schema
# tool (schema, default entries) and the demo users, and reused as it was left by later starts; until Ctrl-C.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

"$QP_SOURCE_DIR/scripts/setup.sh"
"$QP_SOURCE_DIR/scripts/build.sh" linux

qp_log "Main job"
echo "Built: the server base and network libraries, the directory access layer with its client libraries,"
echo "       the messaging engine's directory model and the full-text engine ($QP_BUILD_LINUX)."
echo "The messaging and archive agents are still to come; the directory they will run against starts now"
echo "(a first start prepares it with schemaseed; later starts reuse it)."
exec "$QP_BUILD_LINUX/tools/demo_directory/qp_demo_directory" "${QP_RUN_DIR:-$QP_SOURCE_DIR/build/run}"
