#!/usr/bin/env bash
# Installs everything the project needs on Debian 12 from Debian's packages and prepares the private
# Wine prefix. Idempotent: installs only what is missing, safe to rerun.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

PACKAGES=(
    # Linux build and tests
    build-essential cmake ninja-build pkg-config git
    # compiler cache and a fast linker (build speed only)
    ccache mold
    googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format
    gettext unicode-data
    # fuzzing: clang with libFuzzer
    clang libclang-rt-14-dev
    # Linux libraries
    libssl-dev zlib1g-dev openssl
    # packed files of the file-copy library (its tests pack with it)
    liblzo2-dev
    # Directory: OpenLDAP's server (started privately by the tests and the main job), tools, client
    # library and the server's plug-in interface
    slapd ldap-utils libldap-dev slapi-dev
    # HTTP tests talk to curl and to Python's own HTTP server as foreign peers
    curl python3
    # Windows flavour: cross compiler, Wine to run its tests, an X server for its GUI tests
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev dpkg-dev
    wine wine64 libwine-dev xvfb xauth x11-utils imagemagick
    # widl, the IDL compiler of the client's type libraries (with libwine-dev's .idl files)
    wine64-tools
    # Java client's native library: JNI headers and a VM for its tests, GTK 2 and the X extensions it
    # reads, XTest for the tests' synthetic input
    openjdk-17-jdk-headless libgtk2.0-dev libx11-dev libxss-dev libxtst-dev
    # SNMP plug-in: the SNMP daemon it loads into (started privately by the tests and the main job),
    # the query tools and the agent library's headers
    snmpd snmp libsnmp-dev
    # Benchmarks: the search benchmark's peer engines (Xapian, SQLite FTS5) and its corpus's word list
    libxapian-dev libsqlite3-dev wamerican
)

# slapd's package would otherwise configure and start a system-wide directory; ours run privately.
echo "slapd slapd/no_configuration boolean true" | qp_as_root debconf-set-selections

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    qp_log "Installing ${missing[*]}"
    qp_as_root apt-get update -qq
    qp_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# Libraries the Windows flavour needs that Debian packages only as source.
"$QP_SOURCE_DIR/scripts/cross-deps.sh"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    qp_log "Preparing the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "Wine prefix could not be prepared" >&2; exit 1; }
fi
