#!/usr/bin/env bash
# The main job's build (scripts/build.sh main: QP_BUILD_TESTS and QP_BUILD_JAVA_CLIENT off) configures
# without the test packages' files and builds every program and library that scripts/run.sh starts or
# that they load at run time, and no test program, test fixture or benchmark.
#   main_build_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir="$1" work="$2"
rm -rf "$work"
cmake -G Ninja -S "$source_dir" -B "$work" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQP_BUILD_TESTS=OFF \
    -DQP_BUILD_JAVA_CLIENT=OFF >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
# What `all` would link or generate, one path a line.
outputs="$(ninja -C "$work" -t commands all | grep -o -- ' -o [^ ]*' | sed 's/^ -o //' | grep -v '\.o$' | sort -u)"
outputs+=$'\n'"$(ninja -C "$work" -t targets all | sed 's/: .*//')"
status=0
for wanted in server/ma/qpma server/aa/qpaa server/snmp/libqpsnmp.so search/libksift.so search/kschr215.dat \
    search/tools/ksift tools/schemaseed/schemaseed tools/demo_directory/qp_demo_directory \
    tools/qpclient/qpclient tools/qpclient/qparc install/extractor_pack platform/dirclient/libdirclient.so.0 \
    platform/dirclient/libdirclientssl.so.0 server/dirext/libdirext.so.0 platform/arxsdk/libarxsdk.so.1 \
    platform/slapd_plugin/qp_slapd_plugin.so; do
    grep -qx -- "$wanted" <<<"$outputs" || { echo "not built: $wanted"; status=1; }
done
# No test program, test fixture, benchmark or GoogleTest anywhere in the build.
unwanted="$(grep -E '(_tests|_fixture|bench/|gtest|gmock|qp_test_)' <<<"$outputs" || true)"
[ -z "$unwanted" ] || { echo "built, though only the tests need it:"; echo "$unwanted"; status=1; }
grep -q 'GTest\|gtest' "$work/CMakeCache.txt" && { echo "GoogleTest was looked for"; status=1; }
[ $status -eq 0 ] && echo "the main job's build holds its programs alone"
rm -rf "$work" "$work.log"
exit $status
