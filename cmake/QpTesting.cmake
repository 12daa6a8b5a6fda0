# GoogleTest for both flavours and the one way our tests are declared.
# Linux uses Debian's packaged GoogleTest; the Windows flavour builds Debian's source with the cross
# compiler, and its tests are discovered and run through Wine (the cross-compiling emulator).
# Without QP_BUILD_TESTS a Linux build holds the programs and libraries alone (the main job's build): no
# test, test fixture or benchmark is declared, and GoogleTest is not needed. The Windows flavour always
# declares its tests.
option(QP_BUILD_TESTS "Build the tests, their fixtures and the benchmarks" ON)

# qp_add_tests(): the calling folder's "tests" folder, when tests are built.
macro(qp_add_tests)
    if(QP_BUILD_TESTS)
        add_subdirectory(tests)
    endif()
endmacro()

if(NOT QP_BUILD_TESTS)
    # Test declarations outside a tests folder declare nothing.
    function(qp_add_gtest name)
    endfunction()
    function(qp_add_tsan_target)
    endfunction()
    return()
endif()

enable_testing()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
else()
    find_package(GTest REQUIRED)
endif()

# GoogleTest's headers take most of a small test file's compile time: every test program reuses one
# precompiled copy of them, built once per flavour with the test programs' own options. The compiler cache
# stores that copy too, so fresh clones on one machine still hit for every test file.
add_library(qp_test_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/qp_test_pch.cpp)
target_link_libraries(qp_test_pch PRIVATE GTest::gtest qp_build_options)
target_compile_options(qp_test_pch PRIVATE -Og)
target_precompile_headers(qp_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")
if(NOT WIN32)
    # Compiled as the test programs are (position-independent executables), else they cannot use it.
    set_target_properties(qp_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(qp_test_pch PRIVATE -fPIE)
endif()

# qp_add_gtest(NAME SOURCES files... LIBS targets... [ENVIRONMENT VAR=value...] [RESOURCE_LOCK name]
#              [LABELS label...] [FIXTURES name] [COST seconds] [TIMEOUT seconds] [RUN_SERIAL])
# One test executable; every test case becomes a CTest test. Label "tsan" marks the concurrency tests that
# also run in the ThreadSanitizer flavour. COST marks a program whose tests take long (waiting out real
# minutes): CTest starts them first, which a fresh build, with no timings of its own yet, cannot know.
# TIMEOUT (default 120 s) bounds each test. RUN_SERIAL runs each of its tests with no other test beside it
# (for tests that stall a shared server).
function(qp_add_gtest name)
    cmake_parse_arguments(ARG "RUN_SERIAL" "FIXTURES;COST;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;LABELS;RESOURCE_LOCK"
                          ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gtest qp_build_options)
    # A test's own sources (mostly GoogleTest macros) take several times longer to compile at -O2 with
    # the sanitizers than at -Og, and gain nothing from it: the code under test keeps its flavour's level.
    target_compile_options(${name} PRIVATE -Og)
    target_precompile_headers(${name} REUSE_FROM qp_test_pch)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(props TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    if("tsan" IN_LIST ARG_LABELS)
        set_property(GLOBAL APPEND PROPERTY QP_TSAN_TEST_TARGETS ${name})
    endif()
    if(ARG_FIXTURES)
        list(APPEND props FIXTURES_REQUIRED ${ARG_FIXTURES})
    endif()
    if(ARG_COST)
        list(APPEND props COST ${ARG_COST})
    endif()
    if(ARG_RUN_SERIAL)
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
    # Discovery flattens list-valued properties (two locks, two variables), so those are set on the
    # discovered tests by a script that ctest runs after the discovery's own.
    if(ARG_RESOURCE_LOCK OR ARG_ENVIRONMENT)
        set(listed)
        if(ARG_RESOURCE_LOCK)
            string(APPEND listed " RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==]")
        endif()
        if(ARG_ENVIRONMENT)
            string(APPEND listed " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]")
        endif()
        set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_listed_properties.cmake)
        file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${listed})\nendif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endif()
endfunction()

# qp_add_tsan_target(): target qp_tsan_tests builds every executable labelled "tsan" (call once, after every
# test is declared), so the ThreadSanitizer flavour builds those and nothing else.
function(qp_add_tsan_target)
    get_property(targets GLOBAL PROPERTY QP_TSAN_TEST_TARGETS)
    add_custom_target(qp_tsan_tests)
    if(targets)
        add_dependencies(qp_tsan_tests ${targets})
    endif()
endfunction()
