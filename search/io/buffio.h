// The buffered stream handle BUFFIO_TAG and its C-style functions, through which the index code
// reads and writes its index and temporary streams. A handle wraps a stream the caller has
// (BuffIOInit), a moniker opened at first use (BuffIOOpen) or a named stream created through the
// host only when it is first really needed (BuffIOCreate); BuffIOCleanup ends it.
//
// A handle is used by one thread at a time. Results: 0 or a negative code; the handle's own codes
// are 0x8004F03C (no stream or moniker), 0x8004F03E (no memory for a handle or buffer), 0x8004F049
// (closed handle), 0x8004F04B (read at the end with nothing delivered), 0x8004F03A (null handle or
// argument), 0x8004F0AC (bad seek), 0x8004F041 (a position would pass 4 GiB); failures of the host's
// stream or moniker are passed on unchanged and leave pending bytes pending.
#pragma once

#include "search/io/buffered_io.h"

struct BUFFIO_TAG final : ksift::BufferedIO {
    BUFFIO_TAG() : BufferedIO(ksift::kHandleFlavour) {}
};

// *out (set null first) receives a handle over `stream` (the handle takes its own reference).
HRESULT BuffIOInit(IStream* stream, ULONG bufferSize, BUFFIO_TAG** out);
// *out receives a handle over `moniker` (own reference); the stream is opened with `mode` at first use.
HRESULT BuffIOOpen(IKSMoniker* moniker, unsigned short mode, ULONG bufferSize, BUFFIO_TAG** out);
// *out receives a handle for the stream `name`.`extension`, obtained through `source` (borrowed,
// must outlive the handle) only when it is first needed; `keep` 1: the stream is created at cleanup
// even if it never outgrew the buffer, and the host is asked to create it new.
HRESULT BuffIOCreate(const char* name, const char* extension, int keep, unsigned short mode, ULONG bufferSize,
                     IOGetMon* source, BUFFIO_TAG** out);
// Ends and frees the handle (null accepted: 0). `how` bit 0: delete the named stream through the
// moniker; bit 1: drop pending bytes. Returns the result of writing the pending bytes.
HRESULT BuffIOCleanup(BUFFIO_TAG* h, unsigned char how);
// Writes pending bytes, releases the stream and frees the buffer; the moniker stays for BuffIOReopen.
HRESULT BuffIOClose(BUFFIO_TAG* h);
// A new buffer and the stream reopened read-only through the moniker, at position 0.
HRESULT BuffIOReopen(BUFFIO_TAG* h);
// Restarts the handle as a new empty stream, reopened with the original mode at next use.
HRESULT BuffIOReCreate(BUFFIO_TAG* h);
// Reads up to `length` bytes; *got (when given) counts them.
HRESULT BuffIORead(BUFFIO_TAG* h, void* data, ULONG length, ULONG* got);
// Writes `length` bytes; *written (when given) counts them.
HRESULT BuffIOWrite(BUFFIO_TAG* h, const void* data, ULONG length, ULONG* written);
// Origin 0 from the start, 1 from the current position, 2: the stream size minus `offset`.
HRESULT BuffIOSeek(BUFFIO_TAG* h, LONG offset, int origin, ULONG* position);
HRESULT BuffIOFlush(BUFFIO_TAG* h);
// Writes pending bytes and makes the next access reread from the stream at the current position.
HRESULT BuffIOReset(BUFFIO_TAG* h);
// The next byte as 0-255; -1 at the end or on a failure; 0x8004F049 without a buffer.
int BuffIOGetByte(BUFFIO_TAG* h);
HRESULT BuffIOPutByte(BUFFIO_TAG* h, unsigned char byte);
// The current position (0 for a null handle).
ULONG BuffIOGetAbsPos(BUFFIO_TAG* h);
// The stream size, queried from the stream once when not known (0 when it cannot be learnt).
ULONG BuffIOGetStreamSize(BUFFIO_TAG* h);
// The stream or moniker held (borrowed; null when none).
IStream* BuffIOGetKSStream(BUFFIO_TAG* h);
IKSMoniker* BuffIOGetKSMoniker(BUFFIO_TAG* h);
// Copies up to `length` bytes from `source`'s current position into `target` at its position;
// calls site->UpdateStatus(1, 0, 0) after each piece (when given) and stops on a negative answer.
HRESULT BuffIOCopyFrom(BUFFIO_TAG* source, BUFFIO_TAG* target, IKSNotifySite* site, ULONG length,
                       ULONG* copied);
// *out receives a second handle with its own buffer on `h`'s stream (one more reference); `h`'s
// pending bytes are written first. Both handles then reposition the stream before each refill.
HRESULT BuffIOClone(BUFFIO_TAG* h, ULONG bufferSize, BUFFIO_TAG** out);
