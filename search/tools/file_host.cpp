// The file host of libksift.
#include "search/tools/file_host.h"

#include "search/tools/host_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace kshost {

namespace {

// The codes built with MakeHResult below go out exactly as written, and callers can tell them
// apart from the errno failures, which sit under 0x8007.
constexpr HRESULT kHostBadArgument = MakeHResult(0x8087F0AEu);  // the archive host's null-argument answer
constexpr HRESULT kHostNoMemory = MakeHResult(0x8087F000u);
constexpr HRESULT kNoConverter = MakeHResult(0x8000F039u);
constexpr HRESULT kMonikerNoInterface = MakeHResult(0x8000F038u);
constexpr ULONG kStatusItem = 16;               // an item is being indexed: group and item IDs
constexpr ULONG kStatusPercent = 20;            // a long step's progress in percent
constexpr ULONG kStatusFinding = 21;            // a check's finding: context record and code
constexpr ULONG_PTR kPositionReport = 0x40000;  // status 20 naming the position of the next finding

// Shared QueryInterface of both stream classes. IUnknown and IStream get the same pointer with one
// more reference; any other interface leaves *out null and the count alone.
HRESULT AnswerStream(IStream* self, REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IStream)) return E_NOINTERFACE;
    *out = self;
    self->AddRef();
    return S_OK;
}

// Everything but the type and the size is zeroed, so a caller finds no name and no times. The size
// travels as a double, exact for whole numbers up to 2^53.
void StatSize(STATSTG* stat, double size)
{
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize = size;
}

}  // namespace

// Packs an errno into the low 16 bits under 0x8007: ENOENT, which is 2, becomes 0x80070002.
// ErrnoOf undoes it.
HRESULT ErrnoFailure(int error)
{
    return MakeHResult(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

// The inverse of ErrnoFailure: 0x80070002 gives 2, while a code whose upper half is not 0x8007,
// such as 0x80004002, gives 0.
int ErrnoOf(HRESULT hr)
{
    const auto bits = static_cast<std::uint32_t>(hr);
    return (bits & 0xFFFF0000u) == 0x80070000u ? static_cast<int>(bits & 0xFFFFu) : 0;
}

// ---- FileStream ----------------------------------------------------------------------------------

// Sequential small reads are served from a block read ahead: the engine's buffered streams ask for 10
// to 64 KiB at a time, and a system call for each was a fifth of an index build. Reads elsewhere go
// straight to the file, as they ask. The block starts at four times the read asked for (16 KiB at
// least) and grows fourfold while the reads stay sequential: a query's word-list walk reads on a few
// KiB past a seek, a build's streams megabytes in reads of 64 KiB.
constexpr std::size_t kFirstReadAhead = 16 * 1024;
// The largest block, and also the limit from which Read goes around the block: a request with this
// much or more left is read directly into the caller's buffer.
constexpr std::size_t kReadAhead = 256 * 1024;

// The open file that a stream shares with its clones; it is closed when the last of them lets go.
// Each stream keeps its own position and passes it to pread and pwrite, so the descriptor's own
// file offset plays no part and clones do not disturb each other.
struct FileStream::Descriptor {
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // Up to `length` bytes at `position` from the file; the count read, or -1 with errno set.
    ssize_t ReadAt(char* data, std::size_t length, std::uint64_t position) const
    {
        // Goes on after short reads and signals, so a count below `length` means the end of the
        // file. An error after some bytes still gives -1, and those bytes are not reported.
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, data + done, length - done, static_cast<off_t>(position + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(done);
    }
    // Keeps every stream's read-ahead equal to the file after `length` bytes were written at `position`.
    void Wrote(const char* data, std::size_t length, std::uint64_t position)
    {
        // Only the overlap of the written range and a block is copied. With a block holding 1000
        // to 1499, a write of 200 bytes at 900 gives from 1000 and to 1100: 100 bytes from data +
        // 100 land at the start of the buffer. Without this a clone would go on reading the old
        // bytes.
        for (ReadAhead* a : aheads) {
            const std::uint64_t end = a->start + a->size;
            if (length == 0 || position >= end || position + length <= a->start) continue;
            const std::uint64_t from = std::max(position, a->start), to = std::min(position + length, end);
            std::memcpy(a->buffer.get() + (from - a->start), data + (from - position),
                        static_cast<std::size_t>(to - from));
        }
    }
    // Cuts blocks that reach past the new end, so no stream serves bytes the file has lost. A
    // block of 16384 bytes starting at 16384 keeps 3616 after a cut to 20000. Growing the file
    // needs nothing, because a block holds only bytes that were really read.
    void Truncated(std::uint64_t size)
    {
        for (ReadAhead* a : aheads) {
            if (size <= a->start)
                a->size = 0;
            else if (size - a->start < a->size)
                a->size = static_cast<std::size_t>(size - a->start);
        }
    }

    int fd;
    // Not owned: the FileStream constructor adds the address of its block and the destructor takes
    // it out, so a stream must stay at one address for its whole life.
    std::vector<ReadAhead*> aheads;  // of the streams open on this descriptor
};

// Copies what the block holds from `position` on, perhaps less than `length`, and 0 when the
// position lies outside. With size 0 no position is inside, which is how Read and Truncated
// discard a block without freeing its buffer.
std::size_t FileStream::ReadAhead::CopyOut(std::uint64_t position, char* data, std::size_t length) const
{
    if (position < start || position >= start + size) return 0;
    const std::size_t offset = static_cast<std::size_t>(position - start);
    const std::size_t n = std::min(length, size - offset);
    std::memcpy(data, buffer.get() + offset, n);
    return n;
}

FileStream::FileStream(std::shared_ptr<Descriptor> fd) : m_fd(std::move(fd))
{
    m_fd->aheads.push_back(&m_ahead);
}

// The block's address must leave the list before the block goes, since clones may keep the
// descriptor alive and their writes walk that list.
FileStream::~FileStream()
{
    std::erase(m_fd->aheads, &m_ahead);
}

HRESULT FileStream::Open(const std::string& path, ULONG mode, IStream** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Either write flag opens the file for reading as well. Nothing is created or emptied here;
    // FileMoniker::OpenStream does that itself and hands its descriptor to Adopt.
    const int access = (mode & (kModeWrite | kModeReadWrite)) != 0 ? O_RDWR : O_RDONLY;
    const int fd = ::open(path.c_str(), access | O_CLOEXEC);
    if (fd < 0) return ErrnoFailure(errno);
    *out = Adopt(fd);
    return S_OK;
}

// Takes ownership of `fd`: from here on the descriptor closes it, and the caller must not.
FileStream* FileStream::Adopt(int fd)
{
    return new FileStream(std::make_shared<Descriptor>(fd));
}

HRESULT FileStream::QueryInterface(REFIID iid, void** out)
{
    return AnswerStream(this, iid, out);
}

ULONG FileStream::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

// Serves what it can from the block, then reads the rest directly or through a new block. The end
// of the file gives S_OK with a short count. After an error the position has not moved and *read
// is 0, though part of `data` may have been filled.
HRESULT FileStream::Read(void* data, ULONG length, ULONG* read)
{
    if (read != nullptr) *read = 0;
    char* out = static_cast<char*>(data);
    // Sequential means starting where the last read ended. A seek elsewhere drops the block size
    // back to its start, but the block itself stays and may still answer below.
    const bool sequential = m_position == m_readEnd;
    if (!sequential) m_ahead.next = kFirstReadAhead;
    std::size_t done = m_ahead.CopyOut(m_position, out, length);
    while (done < length) {
        const std::size_t left = length - done;
        const std::uint64_t at = m_position + done;
        // The first read after a jump goes directly to the file, unless the block already gave its
        // beginning. From the next read on m_readEnd matches and read-ahead starts again.
        if (!(sequential || done > 0) || left >= kReadAhead) {
            const ssize_t n = m_fd->ReadAt(out + done, left, at);
            if (n < 0) return ErrnoFailure(errno);
            done += static_cast<std::size_t>(n);
            break;
        }
        // Example with reads of 10 KiB after a jump: the first goes directly, the second asks for
        // max(16, 40) = 40 KiB and sets next to 160. That block serves four reads, and the
        // following one loads 160 KiB and sets next to 256, the limit.
        const std::size_t block = std::clamp(std::max(m_ahead.next, left * 4), kFirstReadAhead, kReadAhead);
        m_ahead.next = std::min(block * 4, kReadAhead);
        // Emptied before the buffer is replaced or refilled, so that a failure on the way out
        // leaves a block that answers nothing instead of one with wrong bytes.
        m_ahead.size = 0;
        if (m_ahead.capacity < block) {
            // Not zeroed: the block is read over before any of it is used.
            try {
                m_ahead.buffer = std::make_unique_for_overwrite<char[]>(block);
            } catch (const std::bad_alloc&) {
                // Capacity and buffer are reset together; a later read then allocates again
                // instead of trusting a capacity without memory behind it.
                m_ahead.capacity = 0;
                m_ahead.buffer.reset();
                return E_OUTOFMEMORY;
            }
            m_ahead.capacity = block;
        }
        m_ahead.start = at;
        const ssize_t n = m_fd->ReadAt(m_ahead.buffer.get(), block, at);
        if (n < 0) return ErrnoFailure(errno);
        m_ahead.size = static_cast<std::size_t>(n);
        // A block is larger than what is left to read, so a further round happens only when the
        // file ended early; that round reads 0 bytes and ends here.
        if (n == 0) break;
        done += m_ahead.CopyOut(at, out + done, left);
    }
    m_position += done;
    m_readEnd = m_position;
    if (read != nullptr) *read = static_cast<ULONG>(done);
    return S_OK;
}

// Writes go directly to the file at the stream's own position, repeated until all is written or an
// error comes.
HRESULT FileStream::Write(const void* data, ULONG length, ULONG* written)
{
    if (written != nullptr) *written = 0;
    const char* in = static_cast<const char*>(data);
    ULONG done = 0;
    HRESULT result = S_OK;
    while (done < length) {
        const ssize_t n = ::pwrite(m_fd->fd, in + done, length - done, static_cast<off_t>(m_position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = ErrnoFailure(errno);
            break;
        }
        done += static_cast<ULONG>(n);
    }
    // Done before the error check: bytes written ahead of a failure are in the file, so the blocks
    // must show them even though the position stays and *written remains 0.
    m_fd->Wrote(in, done, m_position);
    if (FAILED(result)) return result;
    m_position += done;
    if (written != nullptr) *written = done;
    return S_OK;
}

// Moves only the position and does no input. The block and m_readEnd stay, so seeking away and
// back to the end of the last read still counts as sequential.
HRESULT FileStream::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition)
{
    // Zeroed because the size is fetched only for a seek from the end; for the other origins
    // SeekTarget is given 0 as the size.
    struct stat st {};
    if (origin == STREAM_SEEK_END && ::fstat(m_fd->fd, &st) != 0) return ErrnoFailure(errno);
    double target = 0;
    if (const HRESULT hr = SeekTarget(offset, origin, static_cast<double>(m_position),
                                      static_cast<double>(st.st_size), &target);
        FAILED(hr))
        return hr;
    if (target > static_cast<double>(std::numeric_limits<off_t>::max())) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<std::uint64_t>(target);
    if (newPosition != nullptr) *newPosition = target;
    return S_OK;
}

// The stream's position is left alone, even when it now lies past the end. The blocks are trimmed
// only after ftruncate has succeeded.
HRESULT FileStream::SetSize(ULARGE_INTEGER newSize)
{
    if (!(newSize >= 0) || newSize > static_cast<double>(std::numeric_limits<off_t>::max()))
        return STG_E_INVALIDFUNCTION;
    if (::ftruncate(m_fd->fd, static_cast<off_t>(newSize)) != 0) return ErrnoFailure(errno);
    m_fd->Truncated(static_cast<std::uint64_t>(newSize));
    return S_OK;
}

HRESULT FileStream::Commit(DWORD)
{
    return ::fsync(m_fd->fd) == 0 ? S_OK : ErrnoFailure(errno);
}

HRESULT FileStream::Stat(STATSTG* stat, DWORD)
{
    if (stat == nullptr) return E_POINTER;
    struct stat st {};
    if (::fstat(m_fd->fd, &st) != 0) return ErrnoFailure(errno);
    StatSize(stat, static_cast<double>(st.st_size));
    return S_OK;
}

HRESULT FileStream::Clone(IStream** out)
{
    if (out == nullptr) return E_POINTER;
    auto* clone = new FileStream(m_fd);
    clone->m_position = m_position;
    // Makes the clone's first read count as sequential, so it fills a block of its own at once;
    // the original's block is not shared.
    clone->m_readEnd = m_position;
    *out = clone;
    return S_OK;
}

// ---- BytesStream ---------------------------------------------------------------------------------

BytesStream* BytesStream::Create(std::shared_ptr<const std::string> bytes)
{
    // The bytes are shared, not copied, and const: this stream and its clones keep them alive
    // together and never change them.
    return new BytesStream(std::move(bytes));
}

HRESULT BytesStream::QueryInterface(REFIID iid, void** out)
{
    return AnswerStream(this, iid, out);
}

ULONG BytesStream::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

HRESULT BytesStream::Read(void* data, ULONG length, ULONG* read)
{
    const std::uint64_t size = m_bytes->size();
    // The position is compared first because the subtraction is unsigned: at or past the end it
    // would wrap to a huge count. There the answer is S_OK with 0 bytes.
    const std::uint64_t n = m_position >= size ? 0 : std::min<std::uint64_t>(length, size - m_position);
    if (n > 0) std::memcpy(data, m_bytes->data() + m_position, n);
    m_position += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return S_OK;
}

HRESULT BytesStream::Write(const void*, ULONG, ULONG* written)
{
    if (written != nullptr) *written = 0;
    return STG_E_INVALIDFUNCTION;  // read-only
}

HRESULT BytesStream::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition)
{
    double target = 0;
    if (const HRESULT hr = SeekTarget(offset, origin, static_cast<double>(m_position),
                                      static_cast<double>(m_bytes->size()), &target);
        FAILED(hr))
        return hr;
    // Reached only with an accepted target; a refused seek leaves the position as it was.
    m_position = static_cast<std::uint64_t>(target);
    if (newPosition != nullptr) *newPosition = target;
    return S_OK;
}

HRESULT BytesStream::Stat(STATSTG* stat, DWORD)
{
    if (stat == nullptr) return E_POINTER;
    StatSize(stat, static_cast<double>(m_bytes->size()));
    return S_OK;
}

HRESULT BytesStream::Clone(IStream** out)
{
    if (out == nullptr) return E_POINTER;
    auto* clone = new BytesStream(m_bytes);
    clone->m_position = m_position;
    *out = clone;
    return S_OK;
}

// ---- FileMoniker ---------------------------------------------------------------------------------

FileMoniker* FileMoniker::Create(std::string folder, std::string name, ULONG flags)
{
    return new FileMoniker(std::move(folder), std::move(name), flags);
}

HRESULT FileMoniker::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return kMonikerNoInterface;
}

ULONG FileMoniker::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

// Without the create flag an existing file is opened. With it the stream starts empty, and the
// moniker may change its name on the way.
HRESULT FileMoniker::OpenStream(ULONG, ULONG mode, ULONG, IStream** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if ((mode & kModeCreate) == 0) return FileStream::Open(Path(), mode, out);

    // The file this moniker made, or one asked for under exactly this name, is emptied in place.
    // Otherwise the name is taken exclusively, and a name another file holds is replaced by a new
    // one made exclusively as well, so no other file is ever overwritten or raced for.
    const bool inPlace = m_created || (mode & kModeCreateInPlace) != 0;
    // O_EXCL makes the check and the creation one step in the kernel: if the name exists, open
    // fails with EEXIST and the branch below picks another.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (inPlace ? O_TRUNC : O_EXCL);
    int fd = ::open(Path().c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST && !inPlace) {
        std::string pattern = m_folder + "/XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        // mkostemp has replaced the six X in place. With the folder "idx" the name starts at index
        // 4, after the slash. m_name must follow, or later opens through this moniker would reach
        // the other file.
        if (fd >= 0) m_name = pattern.substr(m_folder.size() + 1);
    }
    if (fd < 0) return ErrnoFailure(errno);
    // From now on a create through this moniker empties its own file instead of running into
    // O_EXCL.
    m_created = true;
    *out = FileStream::Adopt(fd);
    return S_OK;
}

// The result of unlink is not looked at, so deleting a missing file also answers S_OK. Streams
// still open on the file keep working, as POSIX keeps the data until the last descriptor closes.
HRESULT FileMoniker::DeleteStream()
{
    ::unlink(Path().c_str());
    return S_OK;
}

// ---- FileRepository ------------------------------------------------------------------------------

std::string ReadBlob(IKSDataItem* item, HRESULT (IKSDataItem::*getter)(__tagVARLENDATA*))
{
    // The getter is offered 65535 bytes and sets v.length to what it used. Any answer but KS_OK
    // gives an empty string, which callers cannot tell from an empty ID.
    std::string bytes(0xFFFF, '\0');
    __tagVARLENDATA v{0xFFFF, reinterpret_cast<std::uint8_t*>(bytes.data())};
    if ((item->*getter)(&v) != KS_OK) return {};
    bytes.resize(v.length);
    return bytes;
}

FileRepository::FileRepository(std::string folder, ContentSource content, IKSCharConvert* convert,
                               IKSDetect* detect)
    : m_folder(std::move(folder)), m_content(std::move(content)), m_convert(convert), m_detect(detect)
{
}

HRESULT FileRepository::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
}

// Null parts get defaults: "words" with no extension becomes "words.tmp", and two nulls give
// "kstemp.tmp". Several monikers may hold one name; the exclusive creation in OpenStream keeps
// their files apart unless in-place creation is asked for.
HRESULT FileRepository::GetKSMoniker(const char* name, const char* extension, ULONG flags, IKSMoniker** out)
{
    if (out == nullptr) return KS_E_INVALIDARG;
    *out = nullptr;
    const std::string file =
        std::string(name != nullptr ? name : "kstemp") + "." + (extension != nullptr ? extension : "tmp");
    // Streams live in the index folder only.
    if (file.find('/') != std::string::npos) return KS_E_INVALIDARG;
    // Counted under the name asked for, so Requests is not affected when a moniker later takes
    // another name. Refused names are not counted.
    ++m_requests[file];
    *out = FileMoniker::Create(m_folder, file, flags);
    return S_OK;
}

std::size_t FileRepository::Requests(const std::string& file) const
{
    const auto it = m_requests.find(file);
    return it == m_requests.end() ? 0 : it->second;
}

HRESULT FileRepository::GetCharConvert(IKSCharConvert** out)
{
    if (out == nullptr) return KS_E_INVALIDARG;
    *out = m_convert;
    // Without a converter *out is already null at this point; otherwise the caller gets a
    // reference of its own to release.
    if (m_convert == nullptr) return kNoConverter;
    m_convert->AddRef();
    return S_OK;
}

// Content comes as a stream only, so *storage stays null. The content source is called with the
// group and item IDs, and its result is passed on unchanged.
HRESULT FileRepository::GetContentStream(IKSDataItem* item, ULONG*, IStorage** storage, IStream** stream)
{
    if (item == nullptr || storage == nullptr || stream == nullptr) return kHostBadArgument;
    *storage = nullptr;
    *stream = nullptr;
    return m_content(ReadBlob(item, &IKSDataItem::GetGroupID), ReadBlob(item, &IKSDataItem::GetItemID),
                     stream);
}

HRESULT FileRepository::GetTitleStream(IKSDataItem*, ULONG*, IStream** stream)
{
    if (stream == nullptr) return kHostBadArgument;
    *stream = nullptr;
    return S_FALSE;  // documents have no title
}

HRESULT FileRepository::CreateHitDataItem(__tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo,
                                          __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo,
                                          IKSDataItem** out)
{
    if (out == nullptr || groupID == nullptr || groupInfo == nullptr || itemID == nullptr ||
        itemInfo == nullptr)
        return kHostBadArgument;
    *out = nullptr;
    // The item is held by a smart pointer until Detach, so a failing Init releases it and leaves
    // *out null.
    auto item = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
    if (!item) return kHostNoMemory;
    if (const HRESULT hr = item->Init(this, m_convert, m_detect); FAILED(hr)) return hr;
    item->SetGroupID(groupID);
    item->SetGroupInfo(groupInfo);
    item->SetItemID(itemID);
    item->SetItemInfo(itemInfo);
    *out = item.Detach();
    return S_OK;
}

HRESULT FileRepository::CompareGroup(__tagVARLENDATA* a, __tagVARLENDATA* b)
{
    return CompareBlobs(a, b);
}

HRESULT FileRepository::CompareItem(__tagVARLENDATA* a, __tagVARLENDATA* b)
{
    return CompareBlobs(a, b);
}

// The format alone decides; neither the stream nor the item is looked at.
HRESULT FileRepository::IsStreamExcluded(IStream*, ULONG* format, IKSDataItem*)
{
    return FormatExcluded(format);
}

// ---- HostSite ------------------------------------------------------------------------------------

HRESULT HostSite::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
}

// Findings and positions are recorded even without progress output, which is why they are handled
// before the m_progress test.
HRESULT HostSite::UpdateStatus(ULONG code, ULONG_PTR value1, ULONG_PTR value2)
{
    if (code == kStatusFinding) {
        // A finding gets the position reported last, so the position report has to come before it.
        m_findings.push_back({static_cast<std::uint32_t>(value2), m_position});
        // In check mode the answer is a failure carrying the code: 0x12 gives 0x80040012.
        // Otherwise the finding is only recorded.
        return m_checkMode ? static_cast<HRESULT>(0x80040000u | static_cast<std::uint32_t>(value2)) : S_OK;
    }
    if (code == kStatusPercent && value1 == kPositionReport) {
        m_position = static_cast<std::uint32_t>(value2);
        return S_OK;
    }
    if (m_progress == nullptr) return S_OK;
    if (code == kStatusItem && value1 != 0 && value2 != 0) {
        const auto* group = reinterpret_cast<const __tagVARLENDATA*>(value1);
        const auto* item = reinterpret_cast<const __tagVARLENDATA*>(value2);
        // The IDs are counted bytes without a promised terminator, so the length limits what is
        // printed.
        std::fprintf(m_progress, "indexing %.*s/%.*s\n", group->length,
                     reinterpret_cast<const char*>(group->data), item->length,
                     reinterpret_cast<const char*>(item->data));
    } else if (code == kStatusPercent) {
        // The carriage return lets the next percentage overwrite this one on a terminal.
        std::fprintf(m_progress, "  %u%%\r", static_cast<unsigned>(value2));
    }
    return S_OK;
}

// Entries are only printed; the logged failure does not change the answer.
HRESULT HostSite::MakeLogEntry(ULONG code, ULONG failure, ULONG, ULONG)
{
    if (m_progress != nullptr)
        std::fprintf(m_progress, "engine log %u: 0x%08X\n", static_cast<unsigned>(code),
                     static_cast<unsigned>(failure));
    return S_OK;
}

}  // namespace kshost
