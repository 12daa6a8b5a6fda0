#!/usr/bin/env bash
# Installs what the project needs on Debian 12 from Debian's packages: setup.sh [main|windows|all]...
#   main     what the main job builds and runs (scripts/run.sh)
#   windows  the Windows client's cross build and Wine to run it (scripts/windows-client.sh), with the
#            cross-built libraries and the private Wine prefix
#   all      everything the builds and tests need (the default; scripts/test.sh)
# Idempotent: installs only what is missing, safe to rerun.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

MAIN_PACKAGES=(
    # Linux build
    build-essential cmake ninja-build
    # compiler cache and a fast linker (build speed only)
    ccache mold
    # Linux libraries, and the openssl command that makes the main job's certificates
    libssl-dev zlib1g-dev openssl
    # the full-text engine's character table is generated from Unicode's data
    unicode-data
    # Directory: OpenLDAP's server (started privately by the tests and the main job), tools, client
    # library and the server's plug-in interface
    slapd ldap-utils libldap-dev slapi-dev
    # SNMP plug-in: the SNMP daemon it loads into (started privately by the tests and the main job),
    # the query tools and the agent library's headers
    snmpd snmp libsnmp-dev
)
WINDOWS_PACKAGES=(
    # Windows flavour: cross compiler, and Wine to run its programs
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 libwine-dev
    # widl, the IDL compiler of the client's type libraries (with libwine-dev's .idl files)
    wine64-tools
    # chmcmd, the compiler of the client's help file
    fp-utils
    # apt-get source, for the cross-built libraries; GoogleTest's source, which the flavour's configuration
    # compiles for its tests
    dpkg-dev googletest
)
TEST_PACKAGES=(
    pkg-config git
    googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format
    gettext
    # fuzzing: clang with libFuzzer
    clang libclang-rt-14-dev
    # packed files of the file-copy library (its tests pack with it)
    liblzo2-dev
    # HTTP tests talk to curl and to Python's own HTTP server as foreign peers
    curl python3
    # an X server for the Windows flavour's GUI tests
    xvfb xauth x11-utils imagemagick
    # Java client's native library: JNI headers and a VM for its tests, GTK 2 and the X extensions it
    # reads, XTest for the tests' synthetic input
    openjdk-17-jdk-headless libgtk2.0-dev libx11-dev libxss-dev libxtst-dev
    # Benchmarks: the search benchmark's peer engines (Xapian, SQLite FTS5) and its corpus's word list
    libxapian-dev libsqlite3-dev wamerican
)

# install_packages [--no-install-recommends] PACKAGE...: installs the packages that are missing, showing
# the progress on one line (apt's own output goes to a log, shown when it fails).
install_packages() {
    local missing=() options=() p log
    if [ "$1" = --no-install-recommends ]; then
        options=("$1")
        shift
    fi
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    qp_log "Installing ${#missing[@]} packages and what they need: ${missing[*]}"
    # slapd's package would otherwise configure and start a system-wide directory; ours run privately.
    echo "slapd slapd/no_configuration boolean true" | qp_as_root debconf-set-selections
    log="$(mktemp "${TMPDIR:-/tmp}/qp-apt.XXXXXX")"
    echo "  updating the package lists"
    qp_as_root apt-get update -qq >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; return 1; }
    # apt reports its progress on descriptor 3 as "dlstatus:N:PERCENT:TEXT" while it downloads and
    # "pmstatus:PACKAGE:PERCENT:TEXT" while it installs; the redirections are made as root, so that
    # sudo's closing of other descriptors cannot lose them.
    if ! qp_as_root env DEBIAN_FRONTEND=noninteractive bash -c \
        'log="$1"; shift; exec apt-get install -y -q -o APT::Status-Fd=3 "$@" 3>&1 >>"$log" 2>&1' \
        _ "$log" "${options[@]}" "${missing[@]}" | show_apt_progress; then
        printf '\n' >&2
        tail -n 40 "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

# One line, rewritten in place on a terminal; elsewhere (logs) only the end is written.
show_apt_progress() {
    local kind _package percent text
    if [ ! -t 1 ]; then
        cat >/dev/null
        echo "  packages installed"
        return
    fi
    while IFS=: read -r kind _package percent text; do
        case "$kind" in
            dlstatus) printf '\r\033[K  downloading %3.0f%%' "$percent" ;;
            pmstatus) printf '\r\033[K  installing  %3.0f%%  %.60s' "$percent" "$text" ;;
        esac
    done
    printf '\r\033[K  packages installed\n'
}

# Libraries the Windows flavour needs that Debian packages only as source, and the private Wine prefix.
prepare_windows() {
    "$QP_SOURCE_DIR/scripts/cross-deps.sh"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        qp_log "Preparing the Wine prefix $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot --init >/dev/null 2>&1 || true
        wineserver -w
        [ -f "$WINEPREFIX/system.reg" ] || { echo "Wine prefix could not be prepared" >&2; exit 1; }
    fi
}

[ $# -gt 0 ] || set -- all
for part in "$@"; do
    case "$part" in
        # What Debian merely recommends (key tools, fonts, image libraries) the main job never uses.
        main) install_packages --no-install-recommends "${MAIN_PACKAGES[@]}" ;;
        windows)
            install_packages --no-install-recommends "${MAIN_PACKAGES[@]}"
            install_packages "${WINDOWS_PACKAGES[@]}"
            prepare_windows ;;
        all)
            install_packages "${MAIN_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
            prepare_windows ;;
        *) echo "usage: setup.sh [main|windows|all]..." >&2; exit 2 ;;
    esac
done
