// Fuzzes the archive file readers: the input is split into a data file and its index file, which are
// opened, verified, read entry by entry, flagged, repaired and verified again. After a repair that
// succeeds, verify must pass.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_file.h"

namespace {

const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("qpaa_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

void Write(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    size_t split = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
    const std::string path = (Folder() / "00000001.maf").string();
    Write(path, data + 2, split);
    Write(Folder() / "00000001.mai", data + 2 + split, size - 2 - split);

    ArchiveFile file;
    if (ArcFileOpen(path.c_str(), &file) != 0) {
        if (file.lock) ArcFileClose(&file);
        return 0;
    }
    ArcFileVerify(&file);
    std::vector<uint8_t> buffer(4096);
    ArchiveKey key{};
    for (uint32_t i = 0; i < 64 && ArcFileGetEntry(&file, i, &key) == 0; ++i) {
        uint32_t n = 0;
        ArcFileGetSegmentLength(&file, key, &n);
        ArcFileReadSegment(&file, key, buffer.data(), static_cast<uint32_t>(buffer.size()), &n);
        if (i % 3 == 0) ArcFileSetNotIndexed(&file, key, 1);
    }
    if (ArcFileRepair(&file) == 0 && ArcFileVerify(&file) != 0) std::abort();
    ArcFileClose(&file);
    return 0;
}
