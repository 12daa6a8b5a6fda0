// The streams the archive agent hands to the search engine: CKSStream over a file of the index folder and
// CKSIStrmBuff over a memory buffer (document text, the dummy item's text, a search-result buffer). Positions
// and sizes cross the engine's IStream as doubles. Both count their references and delete themselves at the
// last Release; a stream is used by one thread at a time. Failures are the engine's storage codes 0x8003xxxx.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "search/ksift.h"
#include "server/aa/index/index_cipher.h"
#include "server/base/files.h"

namespace kshost {
// Storage codes of the host streams.
inline constexpr HRESULT kStgInvalidFunction = MakeHResult(0x80030001u);
inline constexpr HRESULT kStgFileNotFound = MakeHResult(0x80030002u);
inline constexpr HRESULT kStgAccessDenied = MakeHResult(0x80030005u);
inline constexpr HRESULT kStgInvalidPointer = MakeHResult(0x80030009u);
inline constexpr HRESULT kStgWriteFault = MakeHResult(0x8003001Du);
inline constexpr HRESULT kStgReadFault = MakeHResult(0x8003001Eu);
inline constexpr HRESULT kStgMediumFull = MakeHResult(0x80030103u);
inline constexpr HRESULT kStgInvalidHeader = MakeHResult(0x800300FBu);  // sealed under another key, or not
inline constexpr HRESULT kNoInterface = MakeHResult(0x8000F038u);
inline constexpr HRESULT kMissing = MakeHResult(0x8000F039u);
inline constexpr HRESULT kOutOfMemory = MakeHResult(0x8000F000u);
inline constexpr HRESULT kBuffNoSource = MakeHResult(0x8003F03Bu);
inline constexpr HRESULT kBuffDoesNotFit = MakeHResult(0x8003F04Cu);
inline constexpr HRESULT kBuffBadSeek = MakeHResult(0x8003F0ACu);

// Structured-storage flags the index layer gives to Open.
inline constexpr ULONG kStgmWrite = 0x1;
inline constexpr ULONG kStgmReadWrite = 0x2;
inline constexpr ULONG kStgmExclusive = 0x10;
inline constexpr ULONG kStgmDenyWrite = 0x20;
inline constexpr ULONG kStgmCreate = 0x1000;
inline constexpr ULONG kStgmConvert = 0x2000;
inline constexpr ULONG kModeRemoveOnClose = 0x100;  // stream mode: the file goes with the stream
}  // namespace kshost

class CKSStream final : public IStream {
  public:
    CKSStream() = default;
    CKSStream(const CKSStream&) = delete;
    CKSStream& operator=(const CKSStream&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++refCount_; }
    ULONG Release() override;
    // Reads (writes) at the current position in pieces of at most 65,534 bytes; a short read at the end of
    // the file is no failure. A short write is.
    HRESULT Read(void* data, ULONG length, ULONG* read) override;
    HRESULT Write(const void* data, ULONG length, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition) override;
    // Only shrinks; the position moves to the new end.
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return kshost::kNoInterface; }
    // Puts what was written on the disk (a crash then keeps it).
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override { return kshost::kNoInterface; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return kshost::kNoInterface; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return kshost::kNoInterface; }
    // Type 2 (a stream) only.
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream**) override { return kshost::kNoInterface; }

    virtual ~CKSStream();
    // Before Open: with a key the file is an enciphered index file (index_cipher.h); a new one gets its
    // header, an existing one must carry a header of this key (else Open fails with 0x800300fb).
    void Seal(std::shared_ptr<const IndexFileKey> key) { key_ = std::move(key); }
    // Opens `path` with the structured-storage `flags`; `mode` is the stream mode (bit 0x100: remove the file
    // with the stream). Create (0x1000) never replaces a file: 0x80030005 when it exists. Files made here
    // are owner-only. 0x80030002 when the open fails. A stream whose Open failed may be opened again.
    virtual HRESULT Open(ULONG mode, ULONG flags, const char* path);
    // Replaces the name after the last '/' of *path with a fresh unique name in that folder. 0x8000f039
    // without '/', 0x80030005 when no name could be made.
    virtual HRESULT MakeUniqueName(std::string* path);
    // The current position; 4294967295.0 when it cannot be had.
    virtual double GetPosition();

    const std::string& Path() const { return path_; }
    bool IsOpen() const { return KtrioIsFileOpen(&file_) != 0; }

  private:
    ULONG mode_ = 0;
    ULONG flags_ = 0;
    ULONG refCount_ = 1;
    KTRIO_HANDLE file_;
    std::string path_;
    std::shared_ptr<const IndexFileKey> key_;
    uint8_t nonce_[16] = {};
    uint32_t base_ = 0;  // header bytes before the content
};

// A fixed window on memory: it never grows, so a writer learns from 0x8003f04c that its output does not fit.
class CKSIStrmBuff final : public IStream {
  public:
    // Over `size` bytes at `data`; with `owns` the buffer (from new[]) is deleted with the stream.
    CKSIStrmBuff(uint8_t* data, uint32_t size, bool owns) : data_(data), size_(size), owns_(owns) {}
    CKSIStrmBuff(const CKSIStrmBuff&) = delete;
    CKSIStrmBuff& operator=(const CKSIStrmBuff&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++refCount_; }
    ULONG Release() override;
    HRESULT Read(void* data, ULONG length, ULONG* read) override;
    HRESULT Write(const void* data, ULONG length, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return kshost::kNoInterface; }
    HRESULT Commit(DWORD) override { return kshost::kNoInterface; }
    HRESULT Revert() override { return kshost::kNoInterface; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return kshost::kNoInterface; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return kshost::kNoInterface; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream**) override { return kshost::kNoInterface; }

    virtual ~CKSIStrmBuff();

    double Position() const { return position_; }

  private:
    uint8_t* data_;
    double size_;
    bool owns_;
    double position_ = 0;
    ULONG refCount_ = 1;
};
