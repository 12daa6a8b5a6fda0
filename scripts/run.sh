#!/usr/bin/env bash
# Installs what is needed, builds the Linux flavour and starts the main job.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

"$QP_SOURCE_DIR/scripts/setup.sh"
"$QP_SOURCE_DIR/scripts/build.sh" linux

qp_log "Main job"
echo "Built: the server base library ($QP_BUILD_LINUX/server/base/libqpbase.a),"
echo "       the network library ($QP_BUILD_LINUX/server/net/libqpnet.a),"
echo "       the full-text engine ($QP_BUILD_LINUX/search/libksift.so)."
echo "No server program exists yet: the messaging agent and the directory it runs against are still to come."
