// The C-style functions of the buffered stream handle.
#include "search/io/buffio.h"

#include <memory>
#include <new>

using ksift::kHandleFlavour;

namespace {

// Makes a handle and sets it up with `setUp`; *out receives it on success.
template <class SetUp>
HRESULT MakeHandle(BUFFIO_TAG** out, SetUp setUp)
{
    if (out == nullptr) return ksift::KS_E_BUFFIO_ARG;
    *out = nullptr;
    // The unique_ptr holds the handle until set-up has succeeded, so a failing setUp frees it and
    // the caller finds null in *out.
    std::unique_ptr<BUFFIO_TAG> handle(new (std::nothrow) BUFFIO_TAG);
    if (!handle) return kHandleFlavour.noMemory;
    // Only negative results count as failure; a positive success code from setUp is reported to
    // the caller as KS_OK.
    if (const HRESULT hr = setUp(*handle); FAILED(hr)) return hr;
    *out = handle.release();
    return KS_OK;
}

}  // namespace

HRESULT BuffIOInit(IStream* stream, ULONG bufferSize, BUFFIO_TAG** out)
{
    // Cleared here as well as in MakeHandle, because a null stream returns before MakeHandle is
    // reached.
    if (out != nullptr) *out = nullptr;
    // Tested before `out`, so with both pointers null the answer is the no-stream code and not
    // KS_E_BUFFIO_ARG.
    if (stream == nullptr) return kHandleFlavour.noStream;
    // Capturing by reference is sound because MakeHandle runs the lambda before it returns and
    // does not keep it.
    return MakeHandle(out, [&](BUFFIO_TAG& h) { return h.InitStream(stream, bufferSize); });
}

HRESULT BuffIOOpen(IKSMoniker* moniker, unsigned short mode, ULONG bufferSize, BUFFIO_TAG** out)
{
    if (out != nullptr) *out = nullptr;
    if (moniker == nullptr) return kHandleFlavour.noStream;
    return MakeHandle(out, [&](BUFFIO_TAG& h) { return h.InitMoniker(moniker, mode, bufferSize); });
}

HRESULT BuffIOCreate(const char* name, const char* extension, int keep, unsigned short mode, ULONG bufferSize,
                     IOGetMon* source, BUFFIO_TAG** out)
{
    // No early return comes before MakeHandle here, so its own clearing of *out is enough.
    return MakeHandle(
        out, [&](BUFFIO_TAG& h) { return h.InitLazy(name, extension, keep != 0, mode, bufferSize, source); });
}

HRESULT BuffIOCleanup(BUFFIO_TAG* h, unsigned char how)
{
    if (h == nullptr) return KS_OK;
    // Taking ownership first means the handle is freed after Cleanup has produced its result, even
    // a failing one. The caller must not use `h` again or retry with it, whatever is returned.
    std::unique_ptr<BUFFIO_TAG> handle(h);
    return handle->Cleanup(how);
}

HRESULT BuffIOClose(BUFFIO_TAG* h)
{
    return h != nullptr ? h->Close() : ksift::KS_E_BUFFIO_ARG;
}
HRESULT BuffIOReopen(BUFFIO_TAG* h)
{
    return h != nullptr ? h->Reopen() : ksift::KS_E_BUFFIO_ARG;
}
HRESULT BuffIOReCreate(BUFFIO_TAG* h)
{
    return h != nullptr ? h->ReCreate() : ksift::KS_E_BUFFIO_ARG;
}

HRESULT BuffIORead(BUFFIO_TAG* h, void* data, ULONG length, ULONG* got)
{
    if (h == nullptr) {
        // The count is zeroed so that a caller who adds it up without testing the result does not
        // use a stale number.
        if (got != nullptr) *got = 0;
        return ksift::KS_E_BUFFIO_ARG;
    }
    return h->Read(data, length, got);
}

HRESULT BuffIOWrite(BUFFIO_TAG* h, const void* data, ULONG length, ULONG* written)
{
    if (h == nullptr) {
        if (written != nullptr) *written = 0;
        return ksift::KS_E_BUFFIO_ARG;
    }
    return h->Write(data, length, written);
}

HRESULT BuffIOSeek(BUFFIO_TAG* h, LONG offset, int origin, ULONG* position)
{
    // With a null handle *position is left as it was, unlike the counts of BuffIORead and
    // BuffIOWrite.
    return h != nullptr ? h->Seek(offset, origin, position) : ksift::KS_E_BUFFIO_ARG;
}

HRESULT BuffIOFlush(BUFFIO_TAG* h)
{
    return h != nullptr ? h->Flush() : ksift::KS_E_BUFFIO_ARG;
}
HRESULT BuffIOReset(BUFFIO_TAG* h)
{
    return h != nullptr ? h->Reset() : ksift::KS_E_BUFFIO_ARG;
}
int BuffIOGetByte(BUFFIO_TAG* h)
{
    return h != nullptr ? h->GetByte() : -1;
}
HRESULT BuffIOPutByte(BUFFIO_TAG* h, unsigned char byte)
{
    return h != nullptr ? h->PutByte(byte) : ksift::KS_E_BUFFIO_ARG;
}
ULONG BuffIOGetAbsPos(BUFFIO_TAG* h)
{
    // 0 is also the position at the start of a stream, so this result alone does not reveal a null
    // handle.
    return h != nullptr ? h->GetAbsPos() : 0;
}
ULONG BuffIOGetStreamSize(BUFFIO_TAG* h)
{
    return h != nullptr ? h->GetStreamSize() : 0;
}
IStream* BuffIOGetKSStream(BUFFIO_TAG* h)
{
    return h != nullptr ? h->Stream() : nullptr;
}
IKSMoniker* BuffIOGetKSMoniker(BUFFIO_TAG* h)
{
    return h != nullptr ? h->Moniker() : nullptr;
}

HRESULT BuffIOCopyFrom(BUFFIO_TAG* source, BUFFIO_TAG* target, IKSNotifySite* site, ULONG length,
                       ULONG* copied)
{
    if (source == nullptr || target == nullptr) {
        if (copied != nullptr) *copied = 0;
        return ksift::KS_E_BUFFIO_ARG;
    }
    // The method belongs to the receiving side, so the order turns round: the first parameter
    // becomes the argument and the second the object called.
    return target->CopyFrom(*source, site, length, copied);
}

HRESULT BuffIOClone(BUFFIO_TAG* h, ULONG bufferSize, BUFFIO_TAG** out)
{
    if (out != nullptr) *out = nullptr;
    // A handle whose Stream() is null has nothing to share, so it gets the same answer as a null
    // handle.
    if (h == nullptr || h->Stream() == nullptr) return kHandleFlavour.noStream;
    // The clone's buffer size is the caller's choice, whereas CKS_BufferedIStm::Clone passes on
    // the size of the original.
    return MakeHandle(out, [&](BUFFIO_TAG& clone) { return clone.InitClone(*h, bufferSize); });
}
