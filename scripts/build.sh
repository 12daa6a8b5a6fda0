#!/usr/bin/env bash
# Configures and builds flavours of the tree:
#   build.sh [main|linux|linux-asan|linux-tsan|windows|windows-client|fuzz]...   (default: linux windows)
#   main        the main job's programs and the libraries they load, alone (no test, test fixture or
#               benchmark), in the linux flavour's folder
#   linux       the native build that the main job runs, with its tests and the benchmarks
#   linux-asan  the native build with AddressSanitizer and UndefinedBehaviorSanitizer, for the tests
#   linux-tsan  ThreadSanitizer, only the concurrency tests (CTest label tsan: target qp_tsan_tests)
#   windows     the MinGW-w64 cross build, whose tests run under Wine
#   windows-client  the Windows client's programs and libraries alone, in the windows flavour's folder
#   fuzz        the libFuzzer targets, built with clang
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

# Every flavour compiles through the compiler cache when there is one; Linux flavours link with mold.
LAUNCHER=()
if command -v ccache >/dev/null; then
    LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The test flavours and the main job's build keep line tables only (enough for sanitizer and crash
# backtraces): full debug information roughly doubles compile time and object size. The full Linux build
# keeps it, for debugging (switching its folder between main and linux recompiles, from the compiler cache
# after the first time).
LEAN_DEBUG=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The sanitizer flavours exist only for the tests: -O1 compiles about a third faster than -O2 and is the
# level the sanitizers are made for; the Windows flavour builds the deliverables and keeps -O2.
SANITIZER_OPT=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
FAST_LINK=()
if command -v mold >/dev/null; then
    FAST_LINK=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold
               -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=mold)
fi

# What a build may leave out: the main job's build declares no test and no Java client library, the full
# Linux build both (the folder is shared, so each says which it is).
MAIN_ONLY=(-DQP_BUILD_TESTS=OFF -DQP_BUILD_JAVA_CLIENT=OFF)
EVERYTHING=(-DQP_BUILD_TESTS=ON -DQP_BUILD_JAVA_CLIENT=ON)
# The Windows client: the engine and its console client, the COM libraries, the helper libraries, the
# installer with its texts and the file-copy library.
WINDOWS_CLIENT_TARGETS="qpenv1 qpwin QPCA32 QPCP32 QPCG32 qpcd32 qpcdEN QPCH32 Extractor imcsEN hostxfer"

configure_and_build() {
    local dir="$1"
    shift
    qp_log "Building $(basename "$dir") in $dir"
    cmake -G Ninja -S "$QP_SOURCE_DIR" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo --no-warn-unused-cli \
        "${LAUNCHER[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$QP_JOBS" ${QP_TARGETS:+--target $QP_TARGETS}
}

configure_windows() {
    # The Windows tests log in to agents of a Linux build: the plain one when it has them.
    local linux_programs="$QP_BUILD_LINUX"
    [ -x "$QP_BUILD_LINUX/tests/fixtures/agents/qp_agent_fixture" ] || linux_programs="$QP_BUILD_LINUX_ASAN"
    configure_and_build "$QP_BUILD_WINDOWS" "${LEAN_DEBUG[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$QP_SOURCE_DIR/cmake/mingw-w64-x86_64.cmake" -DQP_LINUX_PROGRAMS="$linux_programs"
}

[ $# -gt 0 ] || set -- linux windows
for flavour in "$@"; do
    case "$flavour" in
        main) configure_and_build "$QP_BUILD_LINUX" "${FAST_LINK[@]}" "${LEAN_DEBUG[@]}" "${MAIN_ONLY[@]}" ;;
        linux)
            configure_and_build "$QP_BUILD_LINUX" "${FAST_LINK[@]}" "${EVERYTHING[@]}" \
                -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" ;;
        linux-asan) configure_and_build "$QP_BUILD_LINUX_ASAN" "${FAST_LINK[@]}" "${SANITIZER_OPT[@]}" -DQP_SANITIZE=ON ;;
        linux-tsan) QP_TARGETS=qp_tsan_tests configure_and_build "$QP_BUILD_LINUX_TSAN" "${FAST_LINK[@]}" "${SANITIZER_OPT[@]}" -DQP_TSAN=ON ;;
        windows) configure_windows ;;
        windows-client) QP_TARGETS="$WINDOWS_CLIENT_TARGETS" configure_windows ;;
        fuzz)
            qp_log "Building the fuzzers in $QP_BUILD_FUZZ"
            CC=clang CXX=clang++ cmake -G Ninja -S "$QP_SOURCE_DIR" -B "$QP_BUILD_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DQP_FUZZ=ON --no-warn-unused-cli "${LAUNCHER[@]}" "${FAST_LINK[@]}" "${SANITIZER_OPT[@]}" >/dev/null
            cmake --build "$QP_BUILD_FUZZ" -j "$QP_JOBS" --target qp_fuzzers ;;
        *) echo "usage: build.sh [main|linux|linux-asan|linux-tsan|windows|windows-client|fuzz]..." >&2; exit 2 ;;
    esac
done
