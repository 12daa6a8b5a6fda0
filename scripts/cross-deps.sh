#!/usr/bin/env bash
# Cross-builds the libraries that Debian does not package for MinGW-w64 (OpenSSL) from Debian's own
# source packages, into a cache outside the tree ($QP_CACHE/mingw). Skips what is already cached.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

prefix="$QP_CACHE/mingw"
mkdir -p "$prefix"

ensure_deb_src() {
    if ! grep -rqs '^deb-src\|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        qp_log "Adding Debian source package lists"
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                qp_as_root tee /etc/apt/sources.list.d/quillpost-src.sources >/dev/null
        else
            grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
                qp_as_root tee /etc/apt/sources.list.d/quillpost-src.list >/dev/null
        fi
        qp_as_root apt-get update -qq
    fi
}

build_openssl() {
    [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/.openssl-done" ] && return 0
    ensure_deb_src
    qp_log "Cross-building OpenSSL for MinGW-w64 into $prefix (a few minutes, once)"
    local work
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' RETURN
    (cd "$work" && apt-get source -qq openssl/bookworm >/dev/null 2>&1)
    local src
    src="$(find "$work" -maxdepth 1 -type d -name 'openssl-*' | head -n 1)"
    [ -n "$src" ] || { echo "could not fetch Debian's OpenSSL source package" >&2; return 1; }
    (cd "$src" &&
        ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests \
            --prefix="$prefix" --libdir=lib >/dev/null &&
        make -s -j "$QP_JOBS" build_libs >/dev/null &&
        make -s install_dev >/dev/null)
    touch "$prefix/.openssl-done"
}

build_openssl
