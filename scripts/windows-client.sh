#!/usr/bin/env bash
# The main job's optional second step: installs the Windows toolchain, the cross-built libraries and the
# private Wine prefix, cross-builds the Windows client (the engine, the console client qpwin, the COM and
# helper libraries, the installer and its texts, the file-copy library) and puts it into the messaging
# agent's software folder of the run folder (build/run, or $QP_RUN_DIR) with the installer as "extract.ex_"
# and the list "files.txt"; then makes the client package "client/win32/vdnqpst.exe" there with the agent's
# own package builder. A running agent serves the package at once (its client downloads read the software
# folder on every request); an agent started later finds it made. Run by `scripts/run.sh --windows` in the
# background once the servers are up, or by hand.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/env.sh"

start=$(date +%s)
run="${QP_RUN_DIR:-$QP_SOURCE_DIR/build/run}"
software="$run/root/opt/varden/quillpost/software"
client="$software/client/win32"

"$QP_SOURCE_DIR/scripts/setup.sh" windows
"$QP_SOURCE_DIR/scripts/build.sh" windows-client
pack="$QP_BUILD_LINUX/install/extractor_pack"
[ -x "$pack" ] || "$QP_SOURCE_DIR/scripts/build.sh" main

qp_log "Putting the Windows client into $client"
files=(
    "$QP_BUILD_WINDOWS/engine/qpenv1.dll" "$QP_BUILD_WINDOWS/engine/qpwin.exe"
    "$QP_BUILD_WINDOWS/client/QPCA32.dll" "$QP_BUILD_WINDOWS/client/QPCP32.dll"
    "$QP_BUILD_WINDOWS/client/QPCG32.dll" "$QP_BUILD_WINDOWS/client/qpcd32.dll"
    "$QP_BUILD_WINDOWS/client/qpcdEN.dll" "$QP_BUILD_WINDOWS/client/QPCH32.dll"
    "$QP_BUILD_WINDOWS/install/imcsEN.dll" "$QP_BUILD_WINDOWS/install/hostxfer.dll"
)
mkdir -p "$client"
list=()
for file in "${files[@]}"; do
    cp -f "$file" "$client/"
    list+=("client/win32/$(basename "$file")")
done
cp -f "$QP_BUILD_WINDOWS/install/Extractor.exe" "$client/extract.ex_"
printf '%s\r\n' "${list[@]}" >"$client/files.txt"
# A package of an earlier client would be kept as it is: the builder makes one only where none is.
rm -f "$client/vdnqpst.exe"
"$pack" --software "$software"

echo "Windows client package: $client/vdnqpst.exe ($(du -k "$client/vdnqpst.exe" | cut -f1) KiB),"
echo "  served by the messaging agent as client/win32/vdnqpst.exe (and named by client/win32/files.txt)."
echo "Windows console client: $QP_BUILD_WINDOWS/engine/qpwin.exe (README, \"The Windows console client\")."
echo "Windows client step done in $(($(date +%s) - start)) s."
