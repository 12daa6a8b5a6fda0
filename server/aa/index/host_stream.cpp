// The host streams over files and memory.
#include "server/aa/index/host_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <vector>

using namespace kshost;

namespace {

// Implements two reference-counted streams, one over a file and one over a fixed range of memory.
// When CKSStream has a key, Open writes or checks a header, and Read and Write pass the content
// through IndexFileCrypt by its offset after that header. base_ hides the header: reported
// positions subtract it, while sizes and seeks from the start add it. CKSIStrmBuff has no such
// layer; it copies directly and keeps its position within the window.
constexpr uint32_t kPiece = 65534;  // the file layer moves at most this many bytes per call
// CKSStream::Read accepts this code like 0, so meeting the end of the file still returns the bytes
// got so far.
constexpr RESULT kKtrioShortRead = 0x8205;

uint16_t OpenFlagsOf(ULONG flags)
{
    uint16_t k = 0;
    if (flags & kStgmCreate) k |= KTRIO_OPEN_CREATE | KTRIO_OPEN_EXCLUSIVE;
    // Write wins when both access bits are set, and neither means read only; deny-write likewise
    // wins over exclusive. Flags 0x1012 give create, read-write and deny all.
    if (flags & kStgmWrite)
        k |= KTRIO_OPEN_WRITE;
    else if (flags & kStgmReadWrite)
        k |= KTRIO_OPEN_READ_WRITE;
    else
        k |= KTRIO_OPEN_READ;
    if (flags & kStgmDenyWrite)
        k |= KTRIO_SHARE_DENY_WRITE;
    else if (flags & kStgmExclusive)
        k |= KTRIO_SHARE_DENY_ALL;
    return k;
}

}  // namespace

// ---- CKSStream ----------------------------------------------------------------------------------------

HRESULT CKSStream::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return kNoInterface;
}

ULONG CKSStream::Release()
{
    // The count is copied first because the member is gone after the delete.
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
}

CKSStream::~CKSStream()
{
    if (IsOpen()) KtrioClose(&file_);
    if ((mode_ & kModeRemoveOnClose) && !path_.empty()) KtrioDelete(path_.c_str());
}

HRESULT CKSStream::Open(ULONG mode, ULONG flags, const char* path)
{
    if (path == nullptr) return kStgInvalidPointer;
    if (IsOpen()) KtrioClose(&file_);
    mode_ = mode;
    flags_ = flags;
    path_ = path;
    // A create never replaces: an existing file (a taken temporary name, a live update list) is left alone.
    if ((flags & kStgmCreate) && KtrioExist(path) == 0) return kStgAccessDenied;
    if (_KtrioOpen(path, OpenFlagsOf(flags), &file_, 1) != 0) return kStgFileNotFound;
    // Index files hold conversation words: only the agent's own user reads them.
    if (flags & kStgmCreate) fchmod(file_.fd, S_IRUSR | S_IWUSR);
    // Stays 0 for a file without a key, whose content starts at its first byte.
    base_ = 0;
    if (!key_) return 0;
    uint8_t header[kIndexFileHeaderSize];
    uint16_t n = 0;
    bool sealed = false;
    // True only when the whole header was made and written, or read and accepted; the order of the
    // && matters, as each step uses the result of the one before.
    if (flags & kStgmCreate)
        sealed = MakeIndexFileHeader(*key_, header) &&
                 KtrioWrite(&file_, KTRIO_SEEK_SET, 0, sizeof header, header, &n) == 0 && n == sizeof header;
    else
        sealed = KtrioRead(&file_, 0, sizeof header, header, &n) == 0 && n == sizeof header &&
                 ParseIndexFileHeader(*key_, header, nonce_);
    // In a new header the nonce follows the first eight bytes; for an existing file
    // ParseIndexFileHeader is given nonce_ instead.
    if (flags & kStgmCreate) std::memcpy(nonce_, header + 8, sizeof nonce_);
    // The seek leaves the handle on the first content byte. On failure the handle is closed, so
    // IsOpen is false and the stream can be opened again.
    if (!sealed || KtrioSeek(&file_, kIndexFileHeaderSize, KTRIO_SEEK_SET, nullptr) != 0) {
        KtrioClose(&file_);
        return (flags & kStgmCreate) ? kStgMediumFull : kStgInvalidHeader;
    }
    base_ = kIndexFileHeaderSize;
    return 0;
}

HRESULT CKSStream::MakeUniqueName(std::string* path)
{
    const auto slash = path->rfind('/');
    if (slash == std::string::npos) return kMissing;
    // For "/idx/old" the pattern is "/idx/XXXXXX"; mkstemp replaces the X's and creates the file.
    std::string pattern = path->substr(0, slash + 1) + "XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return kStgAccessDenied;
    close(fd);
    // Only the name is wanted: Open with the create flag refuses a path that exists.
    unlink(pattern.c_str());
    *path = pattern;
    return 0;
}

double CKSStream::GetPosition()
{
    uint64_t position = 0;
    // A position inside the header counts as a failure too, since the unsigned subtraction below
    // would wrap around.
    if (!IsOpen() || KtrioTell(&file_, &position) != 0 || position < base_) return 4294967295.0;
    return static_cast<double>(position - base_);
}

HRESULT CKSStream::Read(void* data, ULONG length, ULONG* read)
{
    if (read != nullptr) *read = 0;
    if (!IsOpen()) return kStgReadFault;
    if (data == nullptr) return kStgInvalidPointer;
    auto* out = static_cast<uint8_t*>(data);
    uint64_t start = 0;
    // Taken before the loop, because the reads move the position and IndexFileCrypt needs the
    // offset of the first byte.
    if (key_ && KtrioTell(&file_, &start) != 0) return kStgReadFault;
    ULONG total = 0;
    while (total < length) {
        // The cap also keeps each piece within 16 bits: 100,000 bytes go as 65,534 and then
        // 34,466.
        const auto piece = static_cast<uint16_t>(std::min<ULONG>(kPiece, length - total));
        uint16_t got = 0;
        const RESULT rc = KtrioRead(&file_, KTRIO_CURRENT_POSITION, piece, out + total, &got);
        if (rc != 0 && rc != kKtrioShortRead) return kStgReadFault;
        total += got;
        if (got < piece) break;
    }
    // Deciphers all pieces in one run, and only the bytes really read. If it fails, *read is still
    // 0 although the buffer has been written to.
    if (key_ && !IndexFileCrypt(*key_, nonce_, start - base_, out, total)) return kStgReadFault;
    if (read != nullptr) *read = total;
    return 0;
}

HRESULT CKSStream::Write(const void* data, ULONG length, ULONG* written)
{
    if (written != nullptr) *written = 0;
    if (!IsOpen()) return kStgWriteFault;
    if (data == nullptr) return kStgInvalidPointer;
    const auto* in = static_cast<const uint8_t*>(data);
    uint64_t start = 0;
    if (key_ && KtrioTell(&file_, &start) != 0) return kStgWriteFault;
    std::vector<uint8_t> sealed;
    ULONG total = 0;
    while (total < length) {
        const auto piece = static_cast<uint16_t>(std::min<ULONG>(kPiece, length - total));
        const uint8_t* bytes = in + total;
        if (key_) {
            // The caller's data is const, so each piece is enciphered in a copy.
            sealed.assign(bytes, bytes + piece);
            // Adding total continues the offset from piece to piece: the second one starts 65,534
            // bytes after the first. Read can therefore decipher across piece borders.
            if (!IndexFileCrypt(*key_, nonce_, start - base_ + total, sealed.data(), piece)) return kStgMediumFull;
            bytes = sealed.data();
        }
        uint16_t put = 0;
        const RESULT rc = KtrioWrite(&file_, KTRIO_SEEK_CUR, 0, piece, bytes, &put);
        total += put;
        // Updated after each piece, so a caller whose write fails later still learns how much went
        // out.
        if (written != nullptr) *written = total;
        if (rc != 0 || put != piece) return kStgMediumFull;
    }
    return 0;
}

HRESULT CKSStream::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition)
{
    if (!IsOpen()) return kStgWriteFault;
    if (origin > 2) return kStgInvalidFunction;
    uint64_t position = 0, before = 0;
    // Only a seek from the start needs the header added; the current position and the end are
    // already places in the file. Fractions are cut off toward zero.
    const int64_t move = static_cast<int64_t>(std::trunc(offset)) + (origin == 0 ? base_ : 0);
    if (KtrioTell(&file_, &before) != 0 || KtrioSeek(&file_, move, static_cast<int>(origin), &position) != 0)
        return kStgReadFault;
    // A move back from the current position or the end can land in the header: from content
    // position 2, a move of -5 ends 3 bytes before the content. The old position is then restored.
    if (position < base_) {
        // Before the content is outside the stream.
        KtrioSeek(&file_, static_cast<int64_t>(before), KTRIO_SEEK_SET, nullptr);
        return kStgReadFault;
    }
    if (newPosition != nullptr) *newPosition = static_cast<double>(position - base_);
    return 0;
}

HRESULT CKSStream::SetSize(ULARGE_INTEGER newSize)
{
    if (!IsOpen()) return kStgWriteFault;
    // The sign is tested before the cast, as a negative double has no defined unsigned value.
    // Adding base_ keeps the header even when the content is cut to 0.
    if (newSize < 0 || KtrioTruncate(&file_, static_cast<uint64_t>(newSize) + base_) != 0) return kStgAccessDenied;
    return 0;
}

HRESULT CKSStream::Commit(DWORD)
{
    if (!IsOpen()) return kStgWriteFault;
    return KtrioSync(&file_) == 0 ? 0 : kStgMediumFull;
}

HRESULT CKSStream::Stat(STATSTG* stat, DWORD)
{
    if (stat == nullptr) return kStgInvalidPointer;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    return 0;
}

// ---- CKSIStrmBuff -------------------------------------------------------------------------------------

HRESULT CKSIStrmBuff::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return MakeHResult(0x8000F042u);
}

ULONG CKSIStrmBuff::Release()
{
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
}

CKSIStrmBuff::~CKSIStrmBuff()
{
    if (owns_) delete[] data_;
}

HRESULT CKSIStrmBuff::Read(void* data, ULONG length, ULONG* read)
{
    if (read != nullptr) *read = 0;
    if (data == nullptr) return kBuffNoSource;
    // At the end of the window this is 0: nothing is copied and the call succeeds with *read 0.
    const double left = std::max(0.0, size_ - position_);
    const auto n = static_cast<ULONG>(std::min<double>(length, left));
    if (n > 0) std::memcpy(data, data_ + static_cast<size_t>(position_), n);
    position_ += n;
    if (read != nullptr) *read = n;
    return 0;
}

HRESULT CKSIStrmBuff::Write(const void* data, ULONG length, ULONG* written)
{
    if (written != nullptr) *written = 0;
    if (data == nullptr) return kBuffNoSource;
    const double left = std::max(0.0, size_ - position_);
    const auto n = static_cast<ULONG>(std::min<double>(length, left));
    if (n > 0) std::memcpy(data_ + static_cast<size_t>(position_), data, n);
    position_ += n;
    if (written != nullptr) *written = n;
    // What fits is written even when the call fails: 10 bytes with 6 left stores 6, sets *written
    // to 6 and returns kBuffDoesNotFit.
    return n == length ? 0 : kBuffDoesNotFit;
}

HRESULT CKSIStrmBuff::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition)
{
    constexpr double kMax = 4294967295.0;
    HRESULT rc = 0;
    switch (origin) {
        case 0:
            // An offset outside the window goes to the end and is no error: in 100 bytes, 40 gives
            // 40, while 100 and -5 both give 100.
            position_ = (offset > -1 && offset <= kMax && offset < size_) ? offset : size_;
            break;
        case 1:
            // Moving back from the current position is refused and leaves it unchanged; moving
            // past the end stops there.
            if (offset <= -1)
                rc = kBuffBadSeek;
            else if (offset > kMax)
                position_ = size_;
            else
                position_ = position_ + offset < size_ ? position_ + offset : size_;
            break;
        case 2:
            // The offset counts backward from the end, unlike in CKSStream: with size 100, 30
            // gives 70, -5 stays at 100 and 130 gives 0.
            if (offset <= -1)
                position_ = size_;
            else if (offset <= kMax && offset <= size_)
                position_ = size_ - offset;
            else
                position_ = 0;
            break;
        default:
            rc = kBuffBadSeek;
    }
    // Offsets may carry a fraction; positions are kept whole because Read and Write turn them into
    // byte indexes.
    position_ = std::trunc(position_);
    if (newPosition != nullptr) *newPosition = position_;
    return rc;
}

HRESULT CKSIStrmBuff::SetSize(ULARGE_INTEGER newSize)
{
    // Compared with the current size and not the original one, so a shrunk window cannot be
    // widened again.
    if (newSize > size_) return kBuffDoesNotFit;
    size_ = std::trunc(newSize);
    // A position beyond the new size moves to the last byte: from 50, a cut to 10 gives 9, and a
    // cut to 0 gives 0.
    if (position_ > size_) position_ = size_ > 0 ? size_ - 1 : 0;
    return 0;
}

HRESULT CKSIStrmBuff::Stat(STATSTG* stat, DWORD)
{
    if (stat == nullptr) return kBuffNoSource;
    stat->pwcsName = nullptr;
    stat->type = 3;
    stat->cbSize = size_;
    stat->mtime = {};
    stat->ctime = {};
    stat->atime = {};
    stat->grfMode = 0;
    stat->grfLocksSupported = 0;
    stat->grfStateBits = 0;
    stat->reserved = 0;
    return 0;
}
