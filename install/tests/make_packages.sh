#!/usr/bin/env bash
# Test fixture: makes installer packages with the agent's package builder (the native extractor_pack
# tool of the Linux build) from the Windows installer, a stand-in setup program and the English library.
#   make_packages.sh TOOL EXTRACTOR STANDIN IMCSEN OUTPUT_FOLDER
set -euo pipefail
tool="$1" extractor="$2" standin="$3" imcsen="$4" out="$5"
if [ ! -x "$tool" ]; then
    echo "make_packages.sh: $tool is missing: build the Linux flavour first (scripts/build.sh linux-asan)" >&2
    exit 1
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
rm -rf "$out"
mkdir -p "$out"
# The bare program, for packages that tests make by hand.
cp "$extractor" "$out/Extractor.exe"
src="$out/software"
mkdir -p "$src/client/win32/data"
cp "$standin" "$src/client/win32/setup.exe"
cp "$imcsen" "$src/client/win32/imcsEN.dll"
head -c 300000 /dev/urandom > "$src/client/win32/data/random.bin"
yes "Quillpost client data" | head -c 500000 > "$src/client/win32/data/text.txt" || true
: > "$src/client/win32/data/empty.txt"
files=(client/win32/imcsEN.dll client/win32/setup.exe client/win32/data/random.bin client/win32/data/text.txt
       client/win32/data/empty.txt)

"$tool" "$extractor" "$out/good.exe" "$src" 'client\win32\setup.exe /update' "${files[@]}"
"$tool" "$extractor" "$out/noargs.exe" "$src" 'client\win32\setup.exe' "${files[@]}"
# No language library: the installer has no texts to show.
"$tool" "$extractor" "$out/nolang.exe" "$src" 'client\win32\setup.exe /update' "${files[@]:1}"
# The agent's own start-up build: the installer as extract.ex_ with files.txt in the software folder.
cp "$extractor" "$src/client/win32/extract.ex_"
printf '%s\r\n' "${files[@]}" > "$src/client/win32/files.txt"
"$tool" --software "$src"
mv "$src/client/win32/vdnqpst.exe" "$out/vdnqpst.exe"
rm "$src/client/win32/extract.ex_" "$src/client/win32/files.txt"
