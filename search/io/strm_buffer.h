// CKSIOStrmBuffer: a small read-only byte reader over an IStream with a 4096-byte buffer, shared by
// the character decoders (reference-counted, count 1 at creation). It reads from wherever the
// source stream stands and keeps track of the stream position of each byte. One thread at a time.
#pragma once

#include "platform/com/com_base.h"
#include "search/base/com_ptr.h"

#include <cstdint>

class CKSIOStrmBuffer : public IStream {
  public:
    static constexpr ULONG kBufferSize = 4096;

    // Takes a reference on `source` (null gives a reader that reads nothing).
    explicit CKSIOStrmBuffer(IStream* source);
    CKSIOStrmBuffer(const CKSIOStrmBuffer&) = delete;
    CKSIOStrmBuffer& operator=(const CKSIOStrmBuffer&) = delete;

    // The next byte, or -1 at the end or when the source fails (LastFailure tells the two apart).
    int GetByte();
    // The failure of the last seek or read of the source that failed (0 when none has failed), so
    // that a reader can tell a document cut off by a host failure from its end.
    HRESULT LastFailure() const { return m_failure; }
    // The next byte (or -1) and, in *offset (when given), its stream position.
    int GetByteWithOffset(ULONG* offset);
    // The stream position of the next byte.
    ULONG GetOffset() const { return m_bufferPosition + m_readPosition; }
    // The source's size, its position left unchanged (0 when it cannot be learnt).
    ULONG GetStreamSize();
    // Reads up to `length` bytes; returns the count read.
    unsigned short Read(char* buffer, unsigned short length);
    // Origin 0 (from the start) or 1 (from the next byte); moves within the buffer when it can,
    // else sets the source and refills. Other origins and negative targets change nothing and
    // give 0x8003F0AC. *position (when given) receives the stream position of the next byte.
    HRESULT Seek(LONG offset, unsigned short origin, ULONG* position);

    HRESULT QueryInterface(REFIID iid, void** out) override;  // always 0x8000F042
    ULONG AddRef() override;
    ULONG Release() override;
    // Null buffer: 0x8003F03B. A refill that fails ends the read with its result, one that brings
    // nothing with 1; *read (when given) counts the bytes.
    HRESULT Read(void* data, ULONG length, ULONG* read) override;
    HRESULT Write(const void* data, ULONG length, ULONG* written) override;  // 0x8000F038
    // A negative offset gives 0x8003F0AC; otherwise as Seek above.
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER newSize) override;  // 0x8000F038, as the other writing operations
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER length, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
    // Null record: 0x8000F03A; otherwise a cleared record of type 3.
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** out) override;
    virtual ~CKSIOStrmBuffer() = default;

  private:
    HRESULT Refill();
    bool EnsureByte();

    ULONG m_refCount = 1;
    ksift::ComPtr<IStream> m_source;
    std::uint8_t m_buffer[kBufferSize];
    ULONG m_readPosition = 0;    // next byte within the buffer
    ULONG m_count = 0;           // valid bytes in the buffer
    ULONG m_bufferPosition = 0;  // stream position of the buffer's first byte
    HRESULT m_failure = 0;       // last failing source call
};
