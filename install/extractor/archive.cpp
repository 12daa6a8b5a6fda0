// The installer's package reader: trailer, name lookup and extraction through the file layer.
#include "install/extractor/archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "server/base/files.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"

namespace {

// How the package and each output file are opened: the package read-only and existing; an output file
// created or emptied, for reading and writing.
constexpr uint16_t kPackageMode = KTRIO_OPEN_READ;
constexpr uint16_t kOutputMode = KTRIO_OPEN_READ_WRITE | KTRIO_OPEN_CREATE | KTRIO_OPEN_TRUNCATE;

// The name is kept as the package spells it, with "\" separators; the offset counts from the start
// of the package file.
struct ArchiveEntry {
    char name[EXTRACTOR_NAME_SIZE];
    uint32_t offset;
};

// State of the whole run. With `count` at 0 the lookups find nothing and ExtractAllFiles has
// nothing to do, which is how a refused package is left. The two buffers are shared by successive
// InflateStream calls, so two extractions must not overlap.
struct ExtractorArchive {
    uint32_t count;
    uint32_t current;
    ArchiveEntry table[EXTRACTOR_MAX_ENTRIES];
    char packagePath[KTRIO_MAX_PATH];
    char command[EXTRACTOR_COMMAND_SIZE];
    EXTRACTOR_FILE_CALLBACK callback;
    uint8_t input[EXTRACTOR_BUFFER_SIZE];
    uint8_t output[EXTRACTOR_BUFFER_SIZE];
};

ExtractorArchive archive;

// An open file of the file layer, closed on every way out.
class ScopedFile {
public:
    ScopedFile() = default;
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    ~ScopedFile() { Close(); }
    RESULT Open(const char* path, uint16_t mode) { return _KtrioOpen(path, mode, &handle_, 1); }
    RESULT Create(const char* path, uint16_t mode) { return _KtrioOpen(path, mode, &handle_, 0); }
    // The open check lets ExtractEntry close explicitly to get the result code, although the
    // destructor calls Close again afterwards.
    RESULT Close() { return KtrioIsFileOpen(&handle_) ? KtrioClose(&handle_) : QP_OK; }
    KTRIO_HANDLE* get() { return &handle_; }

private:
    KTRIO_HANDLE handle_{};
};

// Reads the trailer backwards: every read is checked to lie between the start of the file and `end_`,
// which moves down as values are taken.
class TrailerCursor {
public:
    TrailerCursor(KTRIO_HANDLE* file, uint64_t size) : file_(file), end_(size) {}
    uint64_t position() const { return end_; }

    // Moves `end_` down first and reads there: with `end_` at 100, taking 13 bytes reads offsets
    // 87 to 99 and leaves `end_` at 87. Fields are therefore taken in the reverse of their order
    // in the file.
    bool TakeBytes(size_t length, char* out)
    {
        // Tested before the subtraction, because `end_` is unsigned and would wrap to a huge
        // position.
        if (length > end_) return false;
        end_ -= length;
        // An empty field succeeds without a read and leaves `out` as the caller set it.
        if (length == 0) return true;
        uint16_t got = 0;
        return KtrioRead(file_, int64_t(end_), uint16_t(length), out, &got) == QP_OK && got == length;
    }
    bool TakeU32(uint32_t* value)
    {
        // Assembled byte by byte, so the result does not depend on the host's byte order.
        uint8_t bytes[4];
        if (!TakeBytes(sizeof bytes, reinterpret_cast<char*>(bytes))) return false;
        *value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        return true;
    }

private:
    KTRIO_HANDLE* file_;
    uint64_t end_;
};

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds ASCII letters alone, independent of the locale: 'A' (65) becomes 'a' (97),
               // other bytes stay as they are.
               auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
               return lower(x) == lower(y);
           });
}

// The program of the setup command: the text before its first blank.
std::string_view CommandProgram()
{
    std::string_view command = archive.command;
    // Without a blank, find gives npos and substr keeps the whole command. The view points into
    // archive.command and holds only as long as that text is unchanged.
    return command.substr(0, command.find(' '));
}

// The 64-bit result keeps -1 apart from every 32-bit offset, 0 included.
int64_t FindEntry(std::string_view name)
{
    for (uint32_t i = 0; i < archive.count; ++i)
        if (EqualIgnoringCase(archive.table[i].name, name)) return archive.table[i].offset;
    return -1;
}

// Reads from the package's current position, so the caller seeks first. The zlib stream marks its
// own end, which is why no packed length is needed; the last read may run on into whatever follows
// the stream.
RESULT InflateStream(KTRIO_HANDLE* package, KTRIO_HANDLE* output)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return KTRIO_ERR_GENERAL;
    // Frees zlib's state on every return below, error returns included.
    struct StreamEnd {
        z_stream* stream;
        ~StreamEnd() { inflateEnd(stream); }
    } streamEnd{&stream};
    stream.next_out = archive.output;
    stream.avail_out = EXTRACTOR_BUFFER_SIZE;
    for (;;) {
        if (stream.avail_in == 0) {
            uint16_t got = 0;
            const RESULT rc = KtrioRead(package, KTRIO_CURRENT_POSITION, EXTRACTOR_BUFFER_SIZE, archive.input, &got);
            // End of file is no error yet: bytes may have come with it. If none did and the stream
            // is unfinished, inflate can make no progress and the check at the end of the loop
            // reports damage.
            if (rc != QP_OK && rc != KTRIO_ERR_EOF) return rc;
            stream.next_in = archive.input;
            stream.avail_in = got;
        }
        const int z = inflate(&stream, Z_NO_FLUSH);
        // With 1000 bytes of the 4096 still free, 3096 were produced. They are written before `z`
        // is examined, since the call that reports the stream's end can also deliver its last
        // bytes.
        const auto produced = uint16_t(EXTRACTOR_BUFFER_SIZE - stream.avail_out);
        if (produced > 0) {
            if (RESULT rc = KtrioWrite(output, KTRIO_SEEK_CUR, 0, produced, archive.output, nullptr)) return rc;
            stream.next_out = archive.output;
            stream.avail_out = EXTRACTOR_BUFFER_SIZE;
        }
        if (z == Z_STREAM_END) return QP_OK;
        // A data error, or no input left before the stream's end: the file would be silently short.
        if (z != Z_OK) return EXTRACTOR_ERR_DAMAGED;
    }
}

// Inflates one entry from the open package into folder\name.
RESULT ExtractEntry(KTRIO_HANDLE* package, const char* folder, const char* name, uint32_t offset)
{
    // Trailer names have passed this check already, but ExtractOneFile hands on whatever name its
    // caller gives.
    if (!name || !IsSafeEntryName(name, std::strlen(name))) return KTRIO_ERR_ACCESS;
    char localName[EXTRACTOR_NAME_SIZE] = {};
    // The copy stops one byte short of the array, so the zero from the initialiser ends the text.
    std::strncpy(localName, name, sizeof localName - 1);
    // Package names use "\"; the file layer's own separator serves on every build.
    std::replace(localName, localName + std::strlen(localName), '\\', KTRIO_PATH_SEPARATOR);
    char path[KTRIO_MAX_PATH];
    if (RESULT rc = KtrioPathBuild(folder, localName, nullptr, nullptr, path)) return rc;
    if (RESULT rc = KtrioDirCreateForFile(path)) return rc;
    ScopedFile output;
    if (RESULT rc = output.Create(path, kOutputMode)) return rc;
    // Needed for each entry: the previous inflate read ahead in whole buffers, so the position it
    // left says nothing about where the next stream starts.
    if (RESULT rc = KtrioSeek(package, offset, KTRIO_SEEK_SET, nullptr)) return rc;
    if (RESULT rc = InflateStream(package, output.get())) return rc;
    // Closed here rather than by the destructor, which would drop the result code.
    return output.Close();
}

}  // namespace

bool IsSafeEntryName(const char* name, size_t length)
{
    return name != nullptr && PackageEntryNameIsSafe(std::string_view(name, length));
}

bool OpenArchive(const char* path, EXTRACTOR_FILE_CALLBACK callback)
{
    // Clears the previous package first, so a path refused below leaves an empty archive and not
    // the old table.
    archive = {};
    if (!path || std::strlen(path) >= sizeof archive.packagePath) return false;
    std::strcpy(archive.packagePath, path);
    archive.callback = callback;
    return ReadArchiveTrailer();
}

// Parses into locals and copies them to `archive` only after the count, names and offsets have
// passed, so a failure halfway leaves no partial table in use.
bool ReadArchiveTrailer()
{
    archive.count = 0;
    ScopedFile package;
    if (package.Open(archive.packagePath, kPackageMode) != QP_OK) return false;
    uint64_t size = 0;
    if (KtrioSize(package.get(), &size) != QP_OK) return false;
    TrailerCursor cursor(package.get(), size);

    char magic[PACKAGE_MAGIC_LENGTH];
    if (!cursor.TakeBytes(PACKAGE_MAGIC_LENGTH, magic) || std::memcmp(magic, PACKAGE_MAGIC, PACKAGE_MAGIC_LENGTH) != 0) return false;
    uint32_t commandLength = 0;
    if (!cursor.TakeU32(&commandLength) || commandLength >= EXTRACTOR_COMMAND_SIZE) return false;
    char command[EXTRACTOR_COMMAND_SIZE] = {};
    // The length is below the buffer size, so a zero follows the text; a strlen that differs means
    // a zero byte inside the command, which is refused.
    if (!cursor.TakeBytes(commandLength, command) || std::strlen(command) != commandLength) return false;
    uint32_t count = 0;
    if (!cursor.TakeU32(&count) || count > EXTRACTOR_MAX_ENTRIES) return false;

    ArchiveEntry table[EXTRACTOR_MAX_ENTRIES] = {};
    // The table's last entry is met first when reading backwards, so the slots are filled from the
    // top to keep file order: a count of 3 fills 2, 1, 0, and a count of 0 skips the loop.
    for (uint32_t i = count; i-- > 0;) {
        uint32_t nameLength = 0;
        if (!cursor.TakeU32(&nameLength) || nameLength >= EXTRACTOR_NAME_SIZE) return false;
        // The table starts zeroed and the length is below the slot size, so each name is
        // terminated.
        if (!cursor.TakeBytes(nameLength, table[i].name) || !IsSafeEntryName(table[i].name, nameLength)) return false;
        if (!cursor.TakeU32(&table[i].offset)) return false;
    }
    // Every stream lies before the table.
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].offset >= cursor.position()) return false;

    std::memcpy(archive.command, command, sizeof command);
    std::memcpy(archive.table, table, sizeof table);
    archive.count = count;
    // Setup is only ever started from a file this package carries.
    const std::string_view program = CommandProgram();
    // CommandProgram and FindEntry work on `archive`, so this check can run only after the copies
    // above and has to undo them on failure. For "setup.exe /s" it looks up "setup.exe".
    if (!IsSafeEntryName(program.data(), program.size()) || FindEntry(program) < 0) {
        archive.count = 0;
        archive.command[0] = '\0';
        return false;
    }
    return true;
}

uint32_t GetArchiveCount() { return archive.count; }

uint32_t GetArchiveCurrent() { return archive.current; }

bool GetEntryName(uint32_t index, char* buffer, size_t size)
{
    if (index >= archive.count || !buffer || size == 0) return false;
    // strncpy adds no terminator when the name fills the buffer; the next statement supplies it.
    std::strncpy(buffer, archive.table[index].name, size - 1);
    buffer[size - 1] = '\0';
    return true;
}

void GetSetupCommand(char* buffer, size_t size)
{
    if (!buffer || size == 0) return;
    std::strncpy(buffer, archive.command, size - 1);
    buffer[size - 1] = '\0';
}

int64_t FindEntryOffset(const char* name) { return name ? FindEntry(name) : -1; }

// Opens the package for this one file, so it works before and independently of ExtractAllFiles.
// The offset is expected to come from FindEntryOffset.
RESULT ExtractOneFile(const char* folder, const char* name, uint32_t offset)
{
    ScopedFile package;
    if (RESULT rc = package.Open(archive.packagePath, kPackageMode)) return rc;
    return ExtractEntry(package.get(), folder, name, offset);
}

RESULT ExtractAllFiles(const char* folder)
{
    ScopedFile package;
    if (RESULT rc = package.Open(archive.packagePath, kPackageMode)) return rc;
    for (uint32_t i = 0; i < archive.count; ++i) {
        // Set before the extraction so that the callback, which takes no arguments, can ask for
        // the index and name of the file just done.
        archive.current = i;
        if (RESULT rc = ExtractEntry(package.get(), folder, archive.table[i].name, archive.table[i].offset)) return rc;
        if (archive.callback) archive.callback();
    }
    return QP_OK;
}
