// Client package builder: the package format and the agent's start-up build.
#include "server/ma/package_builder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "server/base/event_log.h"
#include "server/base/files.h"
#include "server/base/little_endian.h"
#include "server/base/result_codes.h"

namespace {

// Size of both the read buffer and the deflate output buffer, so neither the files nor their
// compressed streams are ever held in memory whole.
constexpr size_t kBufferSize = 4096;

// Appends by writing at offset 0 from the end of the file, so every caller's bytes land behind
// what is already there. The order of calls is therefore the layout of the package.
RESULT WriteBytes(KTRIO_HANDLE* file, const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // The piece length is 16 bits wide. Capping at 0xF000 (61440) before the cast keeps a
        // longer length from being truncated: 100000 bytes go out as 61440 and then 38560.
        const auto piece = uint16_t(std::min<size_t>(length, 0xF000));
        if (RESULT rc = KtrioWrite(file, KTRIO_SEEK_END, 0, piece, bytes, nullptr)) return rc;
        bytes += piece;
        length -= piece;
    }
    return QP_OK;
}

RESULT WriteU32(KTRIO_HANDLE* file, uint32_t value)
{
    uint8_t bytes[4];
    PutFixed32(bytes, value);
    return WriteBytes(file, bytes, sizeof bytes);
}

// The current end of the package as a trailer offset; refused past what 32 bits can record.
RESULT PackageEnd(KTRIO_HANDLE* file, uint32_t* offset)
{
    uint64_t size = 0;
    if (RESULT rc = KtrioSize(file, &size)) return rc;
    if (size > UINT32_MAX) return EXTRACTOR_ERR_TOO_LARGE;
    *offset = uint32_t(size);
    return QP_OK;
}

// A deflate stream at level 6 that ends itself.
class Deflater {
public:
    // A failed deflateInit is only remembered here, so ok() must be checked before the first Feed.
    Deflater() { ok_ = deflateInit(&stream_, 6) == Z_OK; }
    ~Deflater()
    {
        if (ok_) deflateEnd(&stream_);
    }
    bool ok() const { return ok_; }
    // Deflates `length` bytes (finishing the stream with `finish`), writing every filled buffer.
    RESULT Feed(KTRIO_HANDLE* package, const uint8_t* data, size_t length, bool finish)
    {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = uInt(length);
        // Z_NO_FLUSH lets zlib hold input back between calls, so a Feed may write nothing. Only
        // the call with `finish` drains the rest and ends the stream.
        const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            stream_.next_out = out_.data();
            stream_.avail_out = uInt(out_.size());
            const int z = deflate(&stream_, flush);
            if (z == Z_STREAM_ERROR) return KTRIO_ERR_GENERAL;
            const size_t produced = out_.size() - stream_.avail_out;
            if (produced > 0) {
                if (RESULT rc = WriteBytes(package, out_.data(), produced)) return rc;
            }
            // Without `finish`, room left in the output buffer means that all input was taken. If
            // the buffer filled exactly, one more pass runs; it may produce nothing and get
            // Z_BUF_ERROR, which is harmless and ends the loop. With `finish`, only Z_STREAM_END
            // proves that the stream is complete.
            if (finish ? z == Z_STREAM_END : stream_.avail_out != 0) return QP_OK;
        }
    }

private:
    z_stream stream_{};
    bool ok_ = false;
    std::array<uint8_t, kBufferSize> out_{};
};

RESULT CompressFile(KTRIO_HANDLE* package, const std::string& path)
{
    KtrioFileGuard input;
    if (RESULT rc = _KtrioOpen(path.c_str(), KTRIO_OPEN_READ, &input.handle, 1)) return rc;
    Deflater deflater;
    if (!deflater.ok()) return KTRIO_ERR_GENERAL;
    std::array<uint8_t, kBufferSize> in{};
    for (;;) {
        uint16_t got = 0;
        const RESULT rc =
            KtrioRead(&input.handle, KTRIO_CURRENT_POSITION, uint16_t(in.size()), in.data(), &got);
        // End of file is not a failure: bytes that came with it are still fed, and it triggers the
        // finishing call. An empty file thus still gets a valid, empty stream.
        if (rc != QP_OK && rc != KTRIO_ERR_EOF) return rc;
        const bool last = rc == KTRIO_ERR_EOF;
        if (RESULT wrc = deflater.Feed(package, in.data(), got, last)) return wrc;
        if (last) return QP_OK;
    }
}

void Log(MM_VOID log, const std::string& text)
{
    if (log) ZdpLogWriteText(log, 1, nullptr, text.c_str(), 0);
}

std::string Hex(RESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(code));
    return text;
}

}  // namespace

void ExtractorPackageReset(ExtractorPackage* builder)
{
    if (builder) *builder = ExtractorPackage{};
}

RESULT ExtractorPackageSetTarget(ExtractorPackage* builder, const char* packagePath, const char* command,
                                 EXTRACTOR_CALLBACK callback)
{
    if (!builder || !packagePath || !command) return KTRIO_ERR_GENERAL;
    // Both lengths are checked before anything is stored, so a refusal leaves the builder as it
    // was. Exactly 1023 bytes still pass.
    if (std::strlen(packagePath) > EXTRACTOR_MAX_TEXT || std::strlen(command) > EXTRACTOR_MAX_TEXT)
        return EXTRACTOR_ERR_NAME_TOO_LONG;
    builder->packagePath = packagePath;
    builder->command = command;
    builder->callback = callback;
    return QP_OK;
}

RESULT ExtractorCheckName(const std::string& name)
{
    // An empty name shares the code of an overlong one, which is why the log text for it reads
    // "empty or too long".
    if (name.empty() || name.size() > PACKAGE_MAX_NAME) return EXTRACTOR_ERR_NAME_TOO_LONG;
    return PackageEntryNameIsSafe(name) ? QP_OK : EXTRACTOR_ERR_BAD_NAME;
}

int ExtractorPackageAddFile(ExtractorPackage* builder, const char* name)
{
    if (!builder) return 0;
    if (!name || builder->entries.size() >= EXTRACTOR_MAX_FILES || ExtractorCheckName(name) != QP_OK) {
        ++builder->refused;
        return 0;
    }
    // The offset stays 0 until WriteClientExtractor reaches the file.
    builder->entries.push_back({name, 0});
    return 1;
}

RESULT WriteClientExtractor(ExtractorPackage* builder, const char* baseFolder)
{
    if (!builder || !baseFolder) return KTRIO_ERR_GENERAL;
    KtrioFileGuard package;
    if (RESULT rc = _KtrioOpen(builder->packagePath.c_str(), KTRIO_OPEN_READ_WRITE, &package.handle, 1))
        return rc;
    std::string base = baseFolder;
    if (!base.empty() && base.back() != '/') base += '/';
    // Each offset is taken just before its stream is appended, so it counts the stub too. With a
    // stub of 50000 bytes and a first stream of 12000, the entries get 50000 and 62000.
    for (ExtractorEntry& entry : builder->entries) {
        if (RESULT rc = PackageEnd(&package.handle, &entry.offset)) return rc;
        if (RESULT rc = CompressFile(&package.handle, base + entry.name)) return rc;
    }
    for (const ExtractorEntry& entry : builder->entries) {
        std::string stored = entry.name;
        // Only the copy is changed, since the name with "/" was needed to open the file above.
        std::replace(stored.begin(), stored.end(), '/', '\\');
        if (RESULT rc = WriteU32(&package.handle, entry.offset)) return rc;
        if (RESULT rc = WriteBytes(&package.handle, stored.data(), stored.size())) return rc;
        // The length follows its text because the trailer is read from the end: a reader must know
        // the length before it can find where the text starts.
        if (RESULT rc = WriteU32(&package.handle, uint32_t(stored.size()))) return rc;
    }
    if (RESULT rc = WriteU32(&package.handle, uint32_t(builder->entries.size()))) return rc;
    if (RESULT rc = WriteBytes(&package.handle, builder->command.data(), builder->command.size())) return rc;
    if (RESULT rc = WriteU32(&package.handle, uint32_t(builder->command.size()))) return rc;
    if (RESULT rc = WriteBytes(&package.handle, PACKAGE_MAGIC, PACKAGE_MAGIC_LENGTH)) return rc;
    uint32_t end = 0;
    // The offsets were checked before each stream, but not the end after the last stream and the
    // trailer. This final check refuses a package that grew past 32 bits there.
    return PackageEnd(&package.handle, &end);
}

namespace {

// Lists every non-empty line of files.txt; a refused line is logged and fails the build.
RESULT ListFiles(ExtractorPackage& builder, const std::string& listPath, MM_VOID log)
{
    std::ifstream list(listPath, std::ios::binary);
    if (!list) return KTRIO_ERR_NOT_FOUND;
    std::string line;
    RESULT result = QP_OK;
    uint32_t lineNumber = 0;
    while (std::getline(list, line)) {
        ++lineNumber;
        // The file is read in binary, so a list with Windows line ends leaves a "\r" that would
        // otherwise become part of the name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (ExtractorPackageAddFile(&builder, line.c_str())) continue;
        // ExtractorPackageAddFile returns only 0, so the cause is worked out again. The full list
        // is tested first, as there, so a bad name after 250 entries is reported as too many
        // files.
        const RESULT why = builder.entries.size() >= EXTRACTOR_MAX_FILES ? EXTRACTOR_ERR_TOO_MANY_FILES
                                                                          : ExtractorCheckName(line);
        const char* reason = why == EXTRACTOR_ERR_TOO_MANY_FILES ? "more than 250 files listed"
                             : why == EXTRACTOR_ERR_BAD_NAME     ? "name outside the software folder"
                                                                 : "name empty or too long";
        Log(log, "Error: client extractor file refused (" + std::string(reason) + ") at line " +
                     std::to_string(lineNumber) + ": " + line.substr(0, 120));
        // The first cause is returned, but the loop goes on so that one run logs every refused
        // line.
        if (result == QP_OK) result = why;
    }
    if (list.bad()) return KTRIO_ERR_GENERAL;
    return result;
}

}  // namespace

RESULT MakeClientExtractor(const char* softwareFolder, MM_VOID log)
{
    Log(log, "Building the client extractor...");
    if (!softwareFolder || !*softwareFolder) {
        Log(log, "Error: Missing software path to build client extractor");
        return KTRIO_ERR_NOT_FOUND;
    }
    std::string base = softwareFolder;
    if (base.back() != '/') base += '/';
    const std::string folder = base + "client/win32/";
    const std::string output = folder + "vdnqpst.exe";
    // Existence alone decides: a changed list or stub takes effect only after the old output is
    // removed.
    if (KtrioExist(output.c_str()) == QP_OK) {
        Log(log, "Client extractor already exists...");
        Log(log, "Client extractor successfully built...");
        return QP_OK;
    }
    std::string stub = folder + "extract.ex_";
    // The second spelling matters on file systems that distinguish case.
    if (KtrioExist(stub.c_str()) != QP_OK) stub = folder + "EXTRACT.EX_";
    const std::string list = folder + "files.txt";
    if (KtrioExist(list.c_str()) != QP_OK || KtrioExist(stub.c_str()) != QP_OK) {
        Log(log, "Error: Missing files that are required to build client extractor");
        return KTRIO_ERR_NOT_FOUND;
    }
    ExtractorPackage builder;
    RESULT rc = ExtractorPackageSetTarget(&builder, output.c_str(), EXTRACTOR_COMMAND, nullptr);
    if (rc == QP_OK) rc = ListFiles(builder, list, log);
    // The stub keeps its permission bits; the package must stay writable while it is appended to.
    if (rc == QP_OK) rc = KtrioCopy(stub.c_str(), KTRIO_OPEN_READ, output.c_str(), KTRIO_OPEN_READ_WRITE);
    // Listed names are resolved against the software folder, not against the folder that holds
    // files.txt.
    if (rc == QP_OK) rc = WriteClientExtractor(&builder, base.c_str());
    if (rc != QP_OK) {
        Log(log, "Error: Unable to build the client extractor " + Hex(rc));
        // A partial output left here would pass the existence test at the next start and be taken
        // for a finished package. WriteClientExtractor's file guard has gone out of scope by now.
        KtrioDelete(output.c_str());
        return rc;
    }
    Log(log, "Client extractor successfully built...");
    return QP_OK;
}
