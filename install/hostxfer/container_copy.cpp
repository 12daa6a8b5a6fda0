// The container reader: the common part's records (folders and files under the local folder), then the
// selected variant part, fetched with a second range request. "Fileset.ini" records where the copy
// stands so that a broken-off copy resumes at the record being written.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "install/hostxfer/http_engine_internal.h"
#include "install/hostxfer/lzo_unpacker.h"
#include "install/hostxfer/packed_format.h"

namespace {

constexpr size_t kChunkSize = 1024;
constexpr size_t kLineSize = 1024;

// The body as a stream: bytes received but not yet consumed, refilled from the connection on demand.
class BodyReader {
  public:
    // `first` holds body bytes that arrived along with the response headers; they count as
    // received at once. `offset` is the container position of its first byte.
    BodyReader(HttpConnection* connection, std::string first, uint64_t offset)
        : connection_(connection), pending_(std::move(first)), offset_(offset), received_(pending_.size())
    {
    }

    // Makes at least `n` unconsumed bytes available: 0, or 106 when the body ends or a receive fails.
    XFER_RESULT Need(size_t n)
    {
        while (available() < n)
            if (XFER_RESULT rc = ReceiveMore()) return rc;
        return XFER_OK;
    }
    XFER_RESULT ReceiveMore()
    {
        // Drops the consumed bytes so the buffer does not grow with the whole body. Pointers
        // obtained from data() are invalid after this, so callers fetch them again after a Need or
        // ReceiveMore.
        pending_.erase(0, position_);
        position_ = 0;
        char buffer[kChunkSize];
        const int n = connection_->Receive(buffer, sizeof buffer);
        if (n <= 0) return XFER_ERR_RECEIVE;
        pending_.append(buffer, size_t(n));
        received_ += size_t(n);
        return XFER_OK;
    }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(pending_.data()) + position_; }
    size_t available() const { return pending_.size() - position_; }
    // Does not check `n` against available(); callers make the bytes available first. The same
    // holds for the Take methods, which end in this call.
    void Skip(size_t n)
    {
        position_ += n;
        offset_ += n;
    }
    std::string TakeText(size_t n)
    {
        std::string text(pending_, position_, n);
        Skip(n);
        return text;
    }
    uint16_t TakeU16()
    {
        const uint16_t value = packed::GetU16(data());
        Skip(2);
        return value;
    }
    uint32_t TakeU32()
    {
        const uint32_t value = packed::GetU32(data());
        Skip(4);
        return value;
    }
    uint64_t offset() const { return offset_; }  // the container offset of the next unconsumed byte
    // Counts arrivals, while offset() counts consumption: progress uses the former, the resume
    // point the latter.
    uint64_t received() const { return received_; }

  private:
    HttpConnection* connection_;
    std::string pending_;
    size_t position_ = 0;
    uint64_t offset_;
    uint64_t received_;
};

// Turns a reader's count into overall progress. When resuming at 3000 with 500 bytes received, the
// count is 3500; on a fresh start `before` is subtracted, with 0 reported until the count exceeds
// it.
struct Progress {
    HWND__* window = nullptr;
    uint64_t base = 0;    // added to the bytes received
    uint64_t before = 0;  // taken off them (the header's first bytes on a fresh start)
    uint64_t total = 0;
    uint64_t earlier = 0;  // bytes received on the first connection, once the variant's request is made

    void Report(const BodyReader& reader) const
    {
        if (!window || total == 0) return;
        const uint64_t count = base + earlier + reader.received();
        SendProgress(window, XFER_MSG_PROGRESS, count > before ? count - before : 0, total, false);
    }
};

// One file's block stream of `packedSize` block bytes into `path`, then its last-write time.
XFER_RESULT UnpackFile(BodyReader* reader, const std::string& path, uint64_t fileTime, uint32_t packedSize,
                       LzoUnpacker* unpacker, const Progress& progress)
{
    if (path.size() > XFER_MAX_PATH) return XFER_ERR_LOCAL_FILE;
    LocalFile file;
    if (!file.Create(path)) return XFER_ERR_LOCAL_FILE;
    const LZO_SINK sink = [&file](const uint8_t* data, size_t size) { return file.Write(data, size); };
    // One unpacker serves file after file, so state from the previous block stream must go first.
    unpacker->Reset();
    // A file without blocks is complete at once.
    for (bool complete = packedSize == 0; !complete;) {
        if (reader->available() == 0)
            if (XFER_RESULT rc = reader->ReceiveMore()) return rc;
        // Set to -1 before every call: a value still negative afterwards means that the file needs
        // more input, otherwise it is the number of given bytes left over.
        int64_t remaining = -1;
        const size_t given = reader->available();
        if (XFER_RESULT rc = unpacker->LzoUnpackBlocks(sink, reader->data(), given, packedSize, &remaining))
            return rc;
        complete = remaining >= 0;
        // If 1000 bytes were given and 200 remain, 800 are skipped and the other 200 stay in the
        // reader as the start of the next record. An unfinished file has used up everything given.
        reader->Skip(complete ? given - size_t(remaining) : given);
        progress.Report(*reader);
    }
    // Set after the last write, since writing would change the time again.
    file.SetLastWriteTime(fileTime);
    return XFER_OK;
}

uint64_t TakeFileTime(BodyReader* reader)
{
    // Read in a statement of its own: the operands of | have no fixed evaluation order, and the
    // low half comes first in the stream. The caller must have 8 bytes available.
    const uint64_t low = reader->TakeU32();
    return low | uint64_t(reader->TakeU32()) << 32;
}

// The common part's records from the reader's position up to the record with folder length 0.
XFER_RESULT CopyRecords(BodyReader* reader, const std::string& destination, bool resumable,
                        const FilesetIni& ini, LzoUnpacker* unpacker, const Progress& progress)
{
    std::string previousFolder;
    for (;;) {
        // Stored at the start of each record, before any of it is consumed, so a resumed copy
        // repeats the broken record from its marker and creates its file anew.
        if (resumable) ini.Set("FileOffset", reader->offset());
        // The marker byte and the 16-bit folder length.
        if (XFER_RESULT rc = reader->Need(3)) return rc;
        if (reader->data()[0] != packed::kRecordMarker) return XFER_ERR_RECORD;
        reader->Skip(1);
        const uint16_t folderLength = reader->TakeU16();
        if (folderLength == 0) return XFER_OK;
        // The folder text plus the 16-bit name length behind it.
        if (XFER_RESULT rc = reader->Need(folderLength + 2u)) return rc;
        std::string folder = reader->TakeText(folderLength);
        if (!IsSafeRelativeFolder(folder)) return XFER_ERR_LOCAL_FILE;
        std::replace(folder.begin(), folder.end(), '/', '\\');
        while (folder.back() == '\\')
            folder.pop_back();
        // Joined without a separator, so `destination` must already end in one.
        const std::string folderPath = destination + folder;
        if (folderPath.size() > XFER_MAX_PATH) return XFER_ERR_LOCAL_FILE;
        // One level only: parents come first as records of their own.
        if (folder != previousFolder) {
            MakeFolder(folderPath);
            // Files of one folder usually follow each other; remembering the last folder saves a
            // MakeFolder call for each.
            previousFolder = folder;
        }
        const uint16_t nameLength = reader->TakeU16();
        // A record without a name just makes its folder, and the next record follows directly.
        if (nameLength == 0) continue;
        // The 12 bytes after the name are the 8-byte file time and the 4-byte packed size.
        if (XFER_RESULT rc = reader->Need(nameLength + 12u)) return rc;
        const std::string name = reader->TakeText(nameLength);
        if (!IsSafeFileName(name)) return XFER_ERR_LOCAL_FILE;
        const uint64_t fileTime = TakeFileTime(reader);
        const uint32_t packedSize = reader->TakeU32();
        if (XFER_RESULT rc =
                UnpackFile(reader, folderPath + "\\" + name, fileTime, packedSize, unpacker, progress))
            return rc;
    }
}

// The selected variant part, fetched from its offset with a range request of its own.
XFER_RESULT CopyVariant(HttpConnection* connection, const std::string& url, const std::string& destination,
                        int selector, uint32_t wmsOffset, uint32_t wmsSize, LzoUnpacker* unpacker,
                        const Progress& progress)
{
    // What is left of the first response is not wanted; the variant starts at its own offset, so a
    // new request is made.
    connection->Close();
    if (XFER_RESULT rc = OpenRequestConnection(connection)) return rc;
    if (!connection->Send(RangeRequest(url, wmsOffset))) return XFER_ERR_SEND;
    std::string line;
    if (!connection->ReadLine(&line, kLineSize)) return XFER_ERR_RECEIVE;
    // Only 206 means the range was honoured. A 200 would deliver the container from its start, and
    // its bytes would be taken for the variant's record.
    if (StatusOf(line) != 206) return XFER_ERR_NO_RANGE;
    ResponseHeaders headers;
    if (XFER_RESULT rc = ReadHeaders(connection, &headers)) return rc;
    std::string first;
    // Reading the headers may have received part of the body; those bytes must come first in the
    // new reader or the record would start in the middle.
    connection->TakeBuffered(&first);
    BodyReader reader(connection, std::move(first), wmsOffset);

    std::string folder = destination;
    // Made level by level, because MakeFolder creates a single one. The file name is appended
    // below without a separator, so the steps have to bring their own.
    for (const char* step :
         {"WIN32\\", "WMS\\", packed::kVariantSystem[selector], packed::kVariantLanguage[selector]}) {
        folder += step;
        MakeFolder(folder);
    }
    // This record has neither marker nor folder: it starts with the name length, and its folder
    // follows from the selector.
    if (XFER_RESULT rc = reader.Need(2)) return rc;
    const uint16_t nameLength = reader.TakeU16();
    if (XFER_RESULT rc = reader.Need(nameLength + 12u)) return rc;
    const std::string name = reader.TakeText(nameLength);
    if (!IsSafeFileName(name)) return XFER_ERR_LOCAL_FILE;
    const uint64_t fileTime = TakeFileTime(&reader);
    const uint32_t packedSize = reader.TakeU32();
    // The 14 bytes are the name length (2), file time (8) and packed size (4). A 10-character name
    // with 1000 packed bytes needs 1024, which must not exceed the part's size. The sum is 64-bit
    // so that a huge packed size cannot wrap.
    if (uint64_t(packedSize) + nameLength + 14 > wmsSize) return XFER_ERR_RECORD;
    return UnpackFile(&reader, folder + name, fileTime, packedSize, unpacker, progress);
}

}  // namespace

// An offset of 0 means a fresh copy whose body starts with the container header. With any other
// value `first` begins at that offset, in the records, and what the header said is taken from
// `ini`. The common part is copied first, then the variant.
XFER_RESULT HttpCopyWmsContainer(const std::string& first, HttpConnection* connection,
                                 const std::string& folder, HWND__* window, int selector,
                                 const std::string& url, bool resumable, const FilesetIni& ini,
                                 uint32_t fileOffset)
{
    if (XFER_RESULT rc = LzoStartup()) return rc;
    // A selector outside the table copies the common part alone.
    const bool variant = selector >= 0 && selector < packed::kVariantCount;
    BodyReader reader(connection, first, fileOffset);
    Progress progress;
    progress.window = window;
    uint32_t wmsOffset = 0;
    uint32_t wmsSize = 0;
    bool recordsDone = false;
    if (fileOffset == 0) {
        if (XFER_RESULT rc = reader.Need(packed::kHeaderSize)) return rc;
        // Points into the reader's buffer; it stays valid because nothing is received until the
        // header is skipped.
        const uint8_t* header = reader.data();
        if (std::memcmp(header, packed::kContainerMagic, packed::kMagicSize) != 0) return XFER_ERR_RECORD;
        if (variant) {
            // Each table entry is 8 bytes, offset then size, so selector 2 lies 16 bytes into the
            // table.
            wmsOffset = packed::GetU32(header + packed::kVariantTableOffset + 8 * selector);
            wmsSize = packed::GetU32(header + packed::kVariantTableOffset + 8 * selector + 4);
            // A size of 0 means there is no variant part to fetch, so its offset does not matter
            // then.
            if (wmsSize != 0 && wmsOffset < packed::kHeaderSize) return XFER_ERR_RECORD;
        }
        progress.total = uint64_t(wmsSize) + packed::GetU32(header + packed::kCommonSizeOffset);
        progress.before = packed::kCommonSizeOffset;
        if (resumable) {
            // Saved before the first record, since a resumed copy does not see the header again.
            ini.Set("WMSOffset", wmsOffset);
            ini.Set("WMSSize", wmsSize);
            ini.Set("TotalSize", progress.total);
        }
        reader.Skip(packed::kHeaderSize);
    } else {
        wmsOffset = ini.Get("WMSOffset");
        wmsSize = ini.Get("WMSSize");
        progress.total = ini.Get("TotalSize");
        progress.base = fileOffset;
        // The stored offset equals the variant's once the common part is finished, so the records
        // are skipped and the variant is fetched directly.
        recordsDone = wmsSize != 0 && fileOffset == wmsOffset;
    }

    LzoUnpacker unpacker;
    const std::string destination = folder;
    if (!recordsDone)
        if (XFER_RESULT rc = CopyRecords(&reader, destination, resumable, ini, &unpacker, progress))
            return rc;
    if (wmsSize == 0 || !variant) {
        connection->Close();
        return XFER_OK;
    }
    // Marks the common part as done before the second request; a break during the variant then
    // resumes at the variant.
    if (resumable) ini.Set("FileOffset", wmsOffset);
    // CopyVariant counts with a new reader that starts near zero; without this the reported
    // progress would fall back.
    progress.earlier = reader.received();
    return CopyVariant(connection, url, destination, selector, wmsOffset, wmsSize, &unpacker, progress);
}
