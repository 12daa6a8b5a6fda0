# Shared settings of the project's scripts (sourced, not run).
# Cross-built libraries and the private Wine prefix live outside the tree, in a cache that survives
# fresh clones on the same machine.
QP_SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QP_CACHE="${QP_CACHE:-${HOME:-/root}/.cache/quillpost}"
QP_BUILD_LINUX="${QP_BUILD_LINUX:-$QP_SOURCE_DIR/build/linux}"
QP_BUILD_WINDOWS="${QP_BUILD_WINDOWS:-$QP_SOURCE_DIR/build/windows}"
QP_BUILD_LINUX_ASAN="${QP_BUILD_LINUX_ASAN:-$QP_SOURCE_DIR/build/linux-asan}"
QP_BUILD_FUZZ="${QP_BUILD_FUZZ:-$QP_SOURCE_DIR/build/fuzz}"
QP_BUILD_LINUX_TSAN="${QP_BUILD_LINUX_TSAN:-$QP_SOURCE_DIR/build/linux-tsan}"
export WINEPREFIX="${WINEPREFIX:-$QP_CACHE/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEARCH=win64
QP_JOBS="${QP_JOBS:-$(nproc)}"

# Compiler cache shared by every flavour and every clone on this machine: paths under the clone are
# hashed relative to it, so a fresh clone in another folder still hits.
export CCACHE_DIR="${CCACHE_DIR:-$QP_CACHE/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$QP_SOURCE_DIR}"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

qp_log() { printf '\n==> %s\n' "$*"; }

# Phase timings: qp_timed NAME COMMAND... runs a command and records its wall time (also from a
# background lane, hence a file); qp_phase_report prints the records in the order the phases ended.
qp_timed() {
    local name="$1" start rc=0
    shift
    if [ -z "${QP_PHASE_FILE:-}" ]; then
        QP_PHASE_FILE="$(mktemp "${TMPDIR:-/tmp}/qp-phases.XXXXXX")"
        export QP_PHASE_FILE
    fi
    start=$(date +%s)
    "$@" || rc=$?
    printf '%6ss  %s\n' $(($(date +%s) - start)) "$name" >>"$QP_PHASE_FILE"
    return $rc
}
qp_phase_report() {
    printf '\n==> Wall time of each phase\n'
    [ -z "${QP_PHASE_FILE:-}" ] || { cat "$QP_PHASE_FILE"; rm -f "$QP_PHASE_FILE"; }
}

# Runs a command as root (the scripts install packages), through sudo when not root already.
qp_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
