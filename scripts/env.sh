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

qp_log() { printf '\n==> %s\n' "$*"; }

# Runs a command as root (the scripts install packages), through sudo when not root already.
qp_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
