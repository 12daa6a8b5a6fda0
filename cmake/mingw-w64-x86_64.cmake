# Cross-build of the Windows flavour: MinGW-w64 x86-64 with POSIX threads and a static runtime, so that
# every output imports only system DLLs. Tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Through a script that keeps Wine's lasting processes off CTest's output (see the script).
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh
                       ABSOLUTE)

# Libraries cross-built by scripts/cross-deps.sh (OpenSSL) live in the project's cache.
if(DEFINED ENV{QP_CACHE})
    set(QP_MINGW_DEPS "$ENV{QP_CACHE}/mingw")
else()
    set(QP_MINGW_DEPS "$ENV{HOME}/.cache/quillpost/mingw")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${QP_MINGW_DEPS}")
set(OPENSSL_ROOT_DIR "${QP_MINGW_DEPS}")
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
