# The installer program under Wine, on packages that the agent's builder makes (the native
# extractor_pack tool of the Linux sanitizer build, run as a fixture).
if(DEFINED ENV{QP_BUILD_LINUX_ASAN})
    set(qp_default_host_build "$ENV{QP_BUILD_LINUX_ASAN}")
else()
    set(qp_default_host_build "${PROJECT_SOURCE_DIR}/build/linux-asan")
endif()
set(QP_HOST_BUILD "${qp_default_host_build}" CACHE PATH "Linux build whose extractor_pack makes test packages")

add_executable(extractor_setup_standin setup_standin.cpp)
target_link_libraries(extractor_setup_standin PRIVATE qp_build_options)

set(packages ${CMAKE_CURRENT_BINARY_DIR}/packages)
add_test(NAME extractor_make_packages
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/make_packages.sh ${QP_HOST_BUILD}/install/extractor_pack
                 $<TARGET_FILE:Extractor> $<TARGET_FILE:extractor_setup_standin> $<TARGET_FILE:imcsEN> ${packages})
set_tests_properties(extractor_make_packages PROPERTIES FIXTURES_SETUP extractor_packages TIMEOUT 120)

add_executable(extractor_program_tests program_test.cpp)
target_link_libraries(extractor_program_tests PRIVATE extractor_archive user32 GTest::gtest_main GTest::gtest
                      qp_build_options)
add_dependencies(extractor_program_tests Extractor imcsEN extractor_setup_standin)
# The program's progress dialog comes to the front: the tests hold the desktop as the window tests do.
gtest_discover_tests(extractor_program_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED extractor_packages RESOURCE_LOCK qp_desktop_input
               ENVIRONMENT "QP_EXTRACTOR_PACKAGES=${packages}")
