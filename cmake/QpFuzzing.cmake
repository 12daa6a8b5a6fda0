# libFuzzer targets (clang only): configure a separate build with
#   CC=clang CXX=clang++ cmake -DQP_FUZZ=ON ...   and build the target `qp_fuzzers`.
# Every fuzzer is also a CTest test (label "fuzz") that runs it briefly as a smoke run.
option(QP_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(QP_FUZZ_SECONDS 10 CACHE STRING "How long each fuzzer runs as a CTest smoke test")

if(QP_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QP_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    # Everything is instrumented for coverage; only the fuzzers link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    add_custom_target(qp_fuzzers)
    # The clang build also checks the lock annotations (server/base/thread_annotations.h).
    target_compile_options(qp_build_options INTERFACE -Wthread-safety -Werror=thread-safety)
endif()

# qp_add_fuzzer(NAME SOURCES files... LIBS targets...)
function(qp_add_fuzzer name)
    if(NOT QP_FUZZ)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} qp_build_options)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(qp_fuzzers ${name})
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    add_test(NAME fuzz.${name}
             COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                     $<TARGET_FILE:${name}> -max_total_time=${QP_FUZZ_SECONDS} -rss_limit_mb=2048 ${corpus})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300
                         FIXTURES_REQUIRED ${name}_corpus)
    add_test(NAME fuzz.${name}.corpus COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus})
    set_tests_properties(fuzz.${name}.corpus PROPERTIES LABELS fuzz FIXTURES_SETUP ${name}_corpus)
endfunction()
