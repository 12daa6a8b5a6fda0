// BufferedIO: one window of a host stream kept in a buffer, with lazy opening through a moniker
// and lazy creation of named temporary streams. It is the engine of both buffered stream forms:
// the C-style handle (BUFFIO_TAG, buffio.h) and the stream object (CKS_BufferedIStm); the few
// places where the two differ are the flavour's. Positions are unsigned 32-bit. One thread at a
// time; two instances on one stream (clones) coordinate only through the shared flag and Reset.
//
// Failures of the host's stream or moniker are returned unchanged and leave the logical state as
// it was before the failing step (pending bytes stay pending).
#pragma once

#include "platform/com/com_base.h"
#include "search/base/com_ptr.h"
#include "search/include/ks_interfaces.h"
#include "search/include/ks_results.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ksift {

// Where the handle and the stream object differ.
struct BufferedFlavour {
    HRESULT readAtEnd;      // a read at the end that delivered nothing
    HRESULT noStream;       // no stream or moniker to work with
    HRESULT noMemory;       // a buffer or handle could not be allocated
    HRESULT copyNoBuffer;   // CopyFrom into a target without a buffer
    bool seekBeforeRefill;  // reposition the stream before every refill (else only when needed)
};

inline constexpr BufferedFlavour kHandleFlavour = {
    KSFailure(KS_COMP_INDEX, KS_CODE_END), KSFailure(KS_COMP_INDEX, KS_CODE_NO_STREAM),
    KSFailure(KS_COMP_INDEX, KS_CODE_NO_HANDLE), KSFailure(KS_COMP_INDEX, KS_CODE_CLOSED), true};
inline constexpr BufferedFlavour kObjectFlavour = {
    KS_RESERVATION, KSFailure(KS_COMP_INDEX, KS_CODE_NO_SOURCE), KSFailure(KS_COMP_INDEX, KS_CODE_MEMORY),
    KSFailure(KS_COMP_INDEX, KS_CODE_NO_SOURCE), false};

inline constexpr HRESULT KS_E_BUFFIO_CLOSED = KSFailure(KS_COMP_INDEX, KS_CODE_CLOSED);       // 0x8004F049
inline constexpr HRESULT KS_E_BUFFIO_ARG = KSFailure(KS_COMP_INDEX, KS_CODE_INVALID_ARG);     // 0x8004F03A
inline constexpr HRESULT KS_E_BUFFIO_RANGE = KSFailure(KS_COMP_INDEX, KS_CODE_OUT_OF_RANGE);  // 0x8004F041
inline constexpr HRESULT KS_E_BUFFIO_SEEK = KSFailure(KS_COMP_INDEX, KS_CODE_BAD_SEEK);       // 0x8004F0AC

inline constexpr ULONG kDefaultBufferSize = 10240;

// Handle flags.
inline constexpr std::uint16_t BUFFIO_PENDING = 0x0001;         // buffer holds bytes not yet written
inline constexpr std::uint16_t BUFFIO_MONIKER = 0x0002;         // works through a moniker
inline constexpr std::uint16_t BUFFIO_OPEN = 0x0004;            // the stream is open
inline constexpr std::uint16_t BUFFIO_NO_MONIKER_YET = 0x0008;  // lazily created: moniker not obtained
inline constexpr std::uint16_t BUFFIO_CREATE_AT_END =
    0x0010;  // at cleanup create and write even if never opened
inline constexpr std::uint16_t BUFFIO_REPOSITION = 0x0020;  // next access rereads from bufferBase
inline constexpr std::uint16_t BUFFIO_SHARED = 0x0040;      // the stream is shared with a clone
inline constexpr std::uint16_t BUFFIO_CREATE_NEW = 0x0080;  // ask the host to create the stream new
inline constexpr std::uint16_t BUFFIO_SIZE_KNOWN = 0x0100;  // streamSize is known

class BufferedIO {
  public:
    explicit BufferedIO(const BufferedFlavour& flavour) : m_flavour(&flavour) {}
    BufferedIO(const BufferedIO&) = delete;
    BufferedIO& operator=(const BufferedIO&) = delete;
    // Releases the stream and moniker without writing pending bytes.
    ~BufferedIO() = default;

    // Set-up; each starts afresh. A buffer size of 0 means 10240.
    HRESULT InitStream(IStream* stream, ULONG bufferSize);  // takes a reference; open
    HRESULT InitMoniker(IKSMoniker* moniker, std::uint16_t mode, ULONG bufferSize);  // opened at first use
    // A named stream created through `source` (borrowed) only at first real use; size known 0.
    HRESULT InitLazy(const char* name, const char* extension, bool keep, std::uint16_t mode, ULONG bufferSize,
                     IOGetMon* source);
    // Makes this a second window on `original`'s stream (writing `original`'s pending bytes first).
    HRESULT InitClone(BufferedIO& original, ULONG bufferSize);

    // Writes pending bytes (unless `how` bit 1), releases the stream, deletes the named stream
    // through the moniker when `how` bit 0 is set, releases the moniker and frees the buffer.
    HRESULT Cleanup(unsigned char how);
    HRESULT Close();     // writes pending bytes, releases the stream, frees the buffer; keeps the moniker
    HRESULT Reopen();    // a new buffer and the stream reopened read-only through the moniker
    HRESULT ReCreate();  // restarts as a new empty stream, reopened with the original mode at next use

    HRESULT Read(void* data, ULONG length, ULONG* got);
    HRESULT Write(const void* data, ULONG length, ULONG* written);
    // Origins 0 (start), 1 (current), 2 (the size minus `offset`). Negative or unknown: 0x8004F0AC.
    HRESULT Seek(LONG offset, int origin, ULONG* position);
    HRESULT Flush();
    HRESULT Reset();
    int GetByte();  // 0-255; -1 at the end or on failure; 0x8004F049 without a buffer
    HRESULT PutByte(unsigned char byte) { return Write(&byte, 1, nullptr); }
    ULONG GetAbsPos() const { return m_bufferBase + m_bufferOffset; }
    ULONG GetStreamSize();  // 0 when it cannot be learnt
    // Copies up to `length` bytes from `source`'s current position to this one's.
    HRESULT CopyFrom(BufferedIO& source, IKSNotifySite* site, ULONG length, ULONG* copied);

    IStream* Stream() const { return m_stream.Get(); }
    IKSMoniker* Moniker() const { return m_moniker.Get(); }
    std::uint16_t Flags() const { return m_flags; }
    bool HasBuffer() const { return m_buffer != nullptr; }
    ULONG BufferSize() const { return m_bufferSize; }
    const BufferedFlavour& Flavour() const { return *m_flavour; }

    // Steps named by the stream object's own operations.
    HRESULT Allocate(ULONG bufferSize);
    HRESULT RealGetStreamSize();
    HRESULT OpenItNow();

  private:
    void Clear();
    HRESULT OpenIfNeeded() { return m_stream ? KS_OK : OpenItNow(); }
    HRESULT PositionStream(ULONG target, bool force);
    HRESULT SeekTo(LONG offset, int origin);
    HRESULT SeekAbsolute(ULONG target);
    HRESULT Refill(bool forceSeek, bool* seekFailed);
    HRESULT StartNewWindow();
    HRESULT LogicalSize(ULONG* size);
    void Advance(ULONG count);
    void RaiseKnownSize(ULONG end);
    HRESULT CheckRoom(ULONG length) const;

    // The fields of a buffered stream, in their documented order.
    ULONG m_streamPosition = 0;
    ULONG m_bufferBase = 0;
    ULONG m_bufferSize = 0;
    ULONG m_streamSize = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    ULONG m_bufferOffset = 0;
    ULONG m_bufferCount = 0;
    std::uint16_t m_mode = 0;
    std::uint16_t m_flags = 0;
    ComPtr<IStream> m_stream;
    ComPtr<IKSMoniker> m_moniker;
    std::optional<std::string> m_name;
    std::optional<std::string> m_extension;
    IOGetMon* m_source = nullptr;

    const BufferedFlavour* m_flavour;
    bool m_streamPositionKnown = true;  // false after a failed host call left the stream anywhere
    bool m_discardable = false;         // a temporary whose pending bytes may be dropped unopened
};

}  // namespace ksift
