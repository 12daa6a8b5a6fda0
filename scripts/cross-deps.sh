#!/usr/bin/env bash
# Cross-builds the libraries that Debian does not package for MinGW-w64 (OpenSSL) from Debian's own
# source packages, into a cache outside the tree ($QP_CACHE/mingw). Skips what is already cached.
# OpenSSL serves the socket and SSL layers, LZO the file-copy library's packed files.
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

# Fetches Debian's source package $1 into a temporary folder and runs the function $2 in its source
# tree; the folder is removed afterwards.
with_source() {
    local package="$1" build="$2" work src rc=0
    work="$(mktemp -d)"
    (cd "$work" && apt-get source -qq "$package/bookworm" >/dev/null 2>&1) || true
    src="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    if [ -z "$src" ]; then
        echo "could not fetch Debian's $package source package" >&2
        rc=1
    else
        (cd "$src" && "$build") || rc=$?
    fi
    rm -rf "$work"
    return "$rc"
}

make_openssl() {
    ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests \
        --prefix="$prefix" --libdir=lib >/dev/null &&
        make -s -j "$QP_JOBS" build_libs >/dev/null &&
        make -s install_dev >/dev/null
}

make_lzo() {
    ./configure --host=x86_64-w64-mingw32 --disable-shared --enable-static --prefix="$prefix" \
        --libdir="$prefix/lib" >/dev/null &&
        make -s -j "$QP_JOBS" >/dev/null &&
        make -s install >/dev/null
}

build_openssl() {
    [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/.openssl-done" ] && return 0
    ensure_deb_src
    qp_log "Cross-building OpenSSL for MinGW-w64 into $prefix (a few minutes, once)"
    with_source openssl make_openssl
    touch "$prefix/.openssl-done"
}

build_lzo() {
    [ -f "$prefix/lib/liblzo2.a" ] && [ -f "$prefix/.lzo-done" ] && return 0
    ensure_deb_src
    qp_log "Cross-building LZO for MinGW-w64 into $prefix (once)"
    with_source lzo2 make_lzo
    touch "$prefix/.lzo-done"
}

build_openssl
build_lzo
