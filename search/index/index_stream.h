// IOBufR and IOBuf: owning wrappers of buffered streams (buffio.h) through which index checks and
// readers hold an index stream. IOBufR owns one reader handle; IOBuf adds a second, read-write
// handle of its own and passes every operation to it. Deleting either ends its handles without
// writing pending bytes. One thread at a time.
#pragma once

#include "search/io/buffio.h"

class IOBufR {
  public:
    IOBufR() = default;
    IOBufR(const IOBufR&) = delete;
    IOBufR& operator=(const IOBufR&) = delete;
    virtual ~IOBufR();

    // A handle over `stream` (own reference) with a buffer of `bufferSize` bytes (0: 10240).
    virtual HRESULT Init(IStream* stream, ULONG bufferSize);
    // Ends the handle as BuffIOCleanup does with `flags`; 0 without one.
    virtual HRESULT Cleanup(unsigned char flags);
    // A second handle on the stream of `source`'s handle, with its own buffer.
    virtual HRESULT Clone(IOBufR* source, ULONG bufferSize);
    virtual HRESULT Read(void* data, ULONG length, ULONG* got);
    virtual HRESULT Seek(LONG offset, int origin, ULONG* position);
    virtual HRESULT Reset();
    virtual int GetByte();
    virtual ULONG GetAbsPos();
    virtual ULONG GetStreamSize();
    virtual IStream* GetKSStream();

    // The handle the operations use (borrowed; null before Init).
    BUFFIO_TAG* Handle() const { return *m_target; }

  protected:
    // IOBuf points the operations at its own handle.
    explicit IOBufR(BUFFIO_TAG** target) : m_target(target) {}

  private:
    BUFFIO_TAG* m_reader = nullptr;
    BUFFIO_TAG** m_target = &m_reader;
};

// The read-write wrapper: the same operations, on a handle of its own.
class IOBuf : public IOBufR {
  public:
    IOBuf() : IOBufR(&m_own) {}
    ~IOBuf() override;

  private:
    BUFFIO_TAG* m_own = nullptr;
};
