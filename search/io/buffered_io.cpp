// The buffered stream engine shared by the BuffIO handle and CKS_BufferedIStm.
#include "search/io/buffered_io.h"

#include "search/io/positions.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace ksift {

namespace {

// One past the highest position, 2^32, held in 64 bits so that the sums compared with it cannot
// wrap the way ULONG sums would.
constexpr std::uint64_t kPositionLimit = std::uint64_t{std::numeric_limits<ULONG>::max()} + 1;

// Keeps a null name apart from an empty one, so OpenItNow can hand the host null again where the
// caller gave null.
std::optional<std::string> CopyName(const char* text)
{
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace

// Pending bytes are dropped, not written. The buffer goes too, so if the Allocate that follows
// fails, Read and Write answer KS_E_BUFFIO_CLOSED.
void BufferedIO::Clear()
{
    const BufferedFlavour* flavour = m_flavour;
    m_stream.Reset();
    m_moniker.Reset();
    m_buffer.reset();
    m_streamPosition = m_bufferBase = m_bufferSize = m_streamSize = m_bufferOffset = m_bufferCount = 0;
    m_mode = m_flags = 0;
    m_name.reset();
    m_extension.reset();
    m_source = nullptr;
    m_flavour = flavour;
    m_streamPositionKnown = true;
    m_discardable = false;
}

// The old buffer and size are replaced only once the new memory exists. Contents are not carried
// over and the window fields are left alone, so callers set or reset those themselves.
HRESULT BufferedIO::Allocate(ULONG bufferSize)
{
    const ULONG size = bufferSize != 0 ? bufferSize : kDefaultBufferSize;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (!buffer) return m_flavour->noMemory;
    m_buffer = std::move(buffer);
    m_bufferSize = size;
    return KS_OK;
}

HRESULT BufferedIO::InitStream(IStream* stream, ULONG bufferSize)
{
    // Tested before Clear, so a refused call leaves the previous stream and window as they were.
    if (stream == nullptr) return m_flavour->noStream;
    Clear();
    if (const HRESULT hr = Allocate(bufferSize); FAILED(hr)) return hr;
    m_stream = ComPtr<IStream>::Share(stream);
    m_flags = BUFFIO_OPEN;
    return KS_OK;
}

HRESULT BufferedIO::InitMoniker(IKSMoniker* moniker, std::uint16_t mode, ULONG bufferSize)
{
    if (moniker == nullptr) return m_flavour->noStream;
    Clear();
    if (const HRESULT hr = Allocate(bufferSize); FAILED(hr)) return hr;
    m_moniker = ComPtr<IKSMoniker>::Share(moniker);
    m_mode = mode;
    m_flags = BUFFIO_MONIKER;
    return KS_OK;
}

HRESULT BufferedIO::InitLazy(const char* name, const char* extension, bool keep, std::uint16_t mode,
                             ULONG bufferSize, IOGetMon* source)
{
    Clear();
    if (const HRESULT hr = Allocate(bufferSize); FAILED(hr)) return hr;
    // Copying the names can throw; the exception is turned into the flavour's result here so that
    // callers see only HRESULTs.
    try {
        m_name = CopyName(name);
        m_extension = CopyName(extension);
    } catch (const std::bad_alloc&) {
        m_buffer.reset();
        return m_flavour->noMemory;
    }
    m_mode = mode;
    m_source = source;
    // Marking the size known while it is still 0 lets Read and GetByte report the end at once,
    // without a Refill that would create the stream just to find it empty.
    m_flags = BUFFIO_MONIKER | BUFFIO_NO_MONIKER_YET | BUFFIO_SIZE_KNOWN;
    if (keep) m_flags |= BUFFIO_CREATE_NEW | BUFFIO_CREATE_AT_END;
    m_discardable = !keep;
    return KS_OK;
}

// The new window starts empty at position 0, wherever the original stands. The original must
// already have an open stream, because one not yet opened cannot be shared.
HRESULT BufferedIO::InitClone(BufferedIO& original, ULONG bufferSize)
{
    if (!original.m_stream) return m_flavour->noStream;
    Clear();
    if (const HRESULT hr = Allocate(bufferSize); FAILED(hr)) return hr;
    // The clone would lose the pending mark: write the bytes now so that none are lost.
    if (const HRESULT hr = original.Flush(); FAILED(hr)) {
        m_buffer.reset();
        return hr;
    }
    m_stream = original.m_stream;
    m_moniker = original.m_moniker;
    m_mode = original.m_mode;
    m_streamSize = original.m_streamSize;
    m_source = original.m_source;
    m_discardable = original.m_discardable;
    // From here on neither side can rely on its remembered stream position, since the other may
    // move the stream; the shared flag makes PositionStream seek each time. The clone also drops
    // the reposition mark, as it has no old window to reread.
    original.m_flags = static_cast<std::uint16_t>((original.m_flags | BUFFIO_SHARED) & ~BUFFIO_PENDING);
    m_flags = static_cast<std::uint16_t>((original.m_flags | BUFFIO_SHARED) &
                                         ~(BUFFIO_PENDING | BUFFIO_REPOSITION));
    m_streamPositionKnown = false;
    return KS_OK;
}

// Obtains the moniker first if it is still owed, then opens the stream through it. Any failure
// leaves m_stream empty, so the next OpenIfNeeded tries again.
HRESULT BufferedIO::OpenItNow()
{
    if (m_flags & BUFFIO_NO_MONIKER_YET) {
        if (m_source == nullptr) return m_flavour->noStream;
        // Bit 0x0100 of the mode is passed on and bit 0 asks for a new stream: mode 0x0112 with
        // BUFFIO_CREATE_NEW gives 0x0101.
        const ULONG flags = (m_mode & 0x0100u) | ((m_flags & BUFFIO_CREATE_NEW) ? 1u : 0u);
        ComPtr<IKSMoniker> moniker;
        const HRESULT hr =
            m_source->GetKSMoniker(m_name ? m_name->c_str() : nullptr,
                                   m_extension ? m_extension->c_str() : nullptr, flags, moniker.Put());
        if (FAILED(hr)) return hr;
        if (!moniker) return m_flavour->noStream;
        m_moniker = std::move(moniker);
        // Cleared as soon as the moniker is held, so if OpenStream fails below, a retry reuses
        // this moniker and does not ask the source again.
        m_flags &= ~BUFFIO_NO_MONIKER_YET;
    }
    if (!m_moniker) return m_flavour->noStream;
    ComPtr<IStream> stream;
    const HRESULT hr = m_moniker->OpenStream(0, m_mode, 0, stream.Put());
    if (FAILED(hr)) return hr;
    if (!stream) return m_flavour->noStream;
    m_stream = std::move(stream);
    m_flags |= BUFFIO_OPEN;
    m_streamPosition = 0;
    m_streamPositionKnown = true;
    return KS_OK;
}

// Skips the host call when the stream is known to stand at the target already, which keeps
// sequential reading and writing free of seeks. A forced call, a shared stream or an unknown
// position always seeks.
HRESULT BufferedIO::PositionStream(ULONG target, bool force)
{
    if (!force && !(m_flags & BUFFIO_SHARED) && m_streamPositionKnown && m_streamPosition == target)
        return KS_OK;
    const HRESULT hr = m_stream->Seek(static_cast<double>(target), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        m_streamPositionKnown = false;
        return hr;
    }
    m_streamPosition = target;
    m_streamPositionKnown = true;
    return KS_OK;
}

// Only ever raises the size. While the size is unknown nothing is recorded, because a written end
// says nothing about how far the stream already reached.
void BufferedIO::RaiseKnownSize(ULONG end)
{
    if ((m_flags & BUFFIO_SIZE_KNOWN) && end > m_streamSize) m_streamSize = end;
}

// The end position must itself fit in 32 bits: at 0xFFFFFFF0 a length of 15 passes and 16 is
// refused.
HRESULT BufferedIO::CheckRoom(ULONG length) const
{
    return std::uint64_t{GetAbsPos()} + length >= kPositionLimit ? KS_E_BUFFIO_RANGE : KS_OK;
}

// Called after the bytes are in the buffer. The count is a high-water mark, so overwriting the
// middle of a window keeps its tail: with 100 bytes read and the offset at 10, writing 20 gives
// offset 30 and count still 100.
void BufferedIO::Advance(ULONG count)
{
    m_bufferOffset += count;
    m_bufferCount = std::max(m_bufferCount, m_bufferOffset);
    m_flags |= BUFFIO_PENDING;
}

// Writes the window from its base to its count, including bytes that were only read. Until the
// host accepts the write, the flag and window stay unchanged, so a failed flush can be repeated.
HRESULT BufferedIO::Flush()
{
    if (!m_buffer || !(m_flags & BUFFIO_PENDING)) return KS_OK;
    if (const HRESULT hr = OpenIfNeeded(); FAILED(hr)) return hr;
    if (const HRESULT hr = PositionStream(m_bufferBase, false); FAILED(hr)) return hr;
    ULONG written = 0;
    if (const HRESULT hr = m_stream->Write(m_buffer.get(), m_bufferCount, &written); FAILED(hr)) {
        m_streamPositionKnown = false;
        return hr;
    }
    m_flags &= ~BUFFIO_PENDING;
    const ULONG end = m_bufferBase + m_bufferCount;
    RaiseKnownSize(end);
    // The stream stands at the end of the window while the handle may be earlier. With base 1000,
    // offset 30 and count 100, the stream is at 1100 and the new window begins at 1030.
    m_streamPosition = end;
    m_streamPositionKnown = true;
    // An empty window at the current position (which may lie inside what was just written).
    m_bufferBase += m_bufferOffset;
    m_bufferOffset = m_bufferCount = 0;
    return KS_OK;
}

// Empties the window without moving GetAbsPos. Pending bytes go out first, and if that fails the
// window is kept.
HRESULT BufferedIO::StartNewWindow()
{
    if (m_flags & BUFFIO_PENDING) return Flush();
    m_bufferBase += m_bufferOffset;
    m_bufferOffset = m_bufferCount = 0;
    return KS_OK;
}

// Loads the window that starts at the current position. Pending bytes must leave before the buffer
// is overwritten, and the base is right only after StartNewWindow, so that call comes first.
// *seekFailed lets GetByte tell a failed seek from other failures.
HRESULT BufferedIO::Refill(bool forceSeek, bool* seekFailed)
{
    *seekFailed = false;
    if (const HRESULT hr = StartNewWindow(); FAILED(hr)) return hr;
    if (const HRESULT hr = OpenIfNeeded(); FAILED(hr)) return hr;
    const ULONG target = m_bufferBase;
    if (const HRESULT hr = PositionStream(target, forceSeek); FAILED(hr)) {
        *seekFailed = true;
        return hr;
    }
    ULONG got = 0;
    if (const HRESULT hr = m_stream->Read(m_buffer.get(), m_bufferSize, &got); FAILED(hr)) {
        m_streamPositionKnown = false;
        return hr;
    }
    // Guards the buffer bounds against a host that reports more bytes than were asked for.
    got = std::min(got, m_bufferSize);
    m_bufferOffset = 0;
    m_bufferCount = got;
    m_streamPosition = target + got;
    return KS_OK;
}

// Serves from the window and refills it as often as needed. *got is set even when a later refill
// fails, so bytes already copied out are reported along with the failure.
HRESULT BufferedIO::Read(void* data, ULONG length, ULONG* got)
{
    if (got != nullptr) *got = 0;
    if (!m_buffer) return KS_E_BUFFIO_CLOSED;
    if (length > 0 && data == nullptr) return KS_E_BUFFIO_ARG;
    // After Reset the old window must not be served; SeekAbsolute sees the flag, discards the
    // window and seeks the host stream.
    if (m_flags & BUFFIO_REPOSITION) {
        if (const HRESULT hr = SeekAbsolute(m_bufferBase); FAILED(hr)) return hr;
    }
    auto* out = static_cast<std::uint8_t*>(data);
    ULONG delivered = 0;
    HRESULT result = KS_OK;
    while (delivered < length) {
        if (m_bufferOffset == m_bufferCount) {
            if ((m_flags & BUFFIO_SIZE_KNOWN) && GetAbsPos() >= m_streamSize) break;
            bool seekFailed = false;
            result = Refill(m_flavour->seekBeforeRefill, &seekFailed);
            if (FAILED(result) || m_bufferCount == 0) break;
        }
        const ULONG n = std::min(length - delivered, m_bufferCount - m_bufferOffset);
        std::memcpy(out + delivered, m_buffer.get() + m_bufferOffset, n);
        m_bufferOffset += n;
        delivered += n;
    }
    if (got != nullptr) *got = delivered;
    if (FAILED(result)) return result;
    // A short read still succeeds: with 10 bytes left, asking for 16 gives 10 and KS_OK, and only
    // the next call returns the flavour's end result.
    return delivered == 0 && length > 0 ? m_flavour->readAtEnd : KS_OK;
}

int BufferedIO::GetByte()
{
    if (!m_buffer) return KS_E_BUFFIO_CLOSED;
    if ((m_flags & BUFFIO_REPOSITION) && FAILED(SeekAbsolute(m_bufferBase))) return -1;
    if (m_bufferOffset == m_bufferCount) {
        if ((m_flags & BUFFIO_SIZE_KNOWN) && GetAbsPos() >= m_streamSize) return -1;
        bool seekFailed = false;
        const HRESULT hr = Refill(false, &seekFailed);
        // The real failure is passed on only when a shared stream could not be positioned; other
        // failures look like the end of the stream.
        if (FAILED(hr)) return seekFailed && (m_flags & BUFFIO_SHARED) ? hr : -1;
        if (m_bufferCount == 0) return -1;
    }
    return m_buffer[m_bufferOffset++];
}

HRESULT BufferedIO::Write(const void* data, ULONG length, ULONG* written)
{
    if (written != nullptr) *written = 0;
    if (!m_buffer) return KS_E_BUFFIO_CLOSED;
    if (length > 0 && data == nullptr) return KS_E_BUFFIO_ARG;
    if (m_flags & BUFFIO_REPOSITION) {
        if (const HRESULT hr = SeekAbsolute(m_bufferBase); FAILED(hr)) return hr;
    }
    // Checked for the whole length before any byte is copied, so a refused write changes nothing.
    if (const HRESULT hr = CheckRoom(length); FAILED(hr)) return hr;
    const auto* in = static_cast<const std::uint8_t*>(data);
    ULONG done = 0;
    HRESULT result = KS_OK;
    while (done < length) {
        // Compared with the buffer size, not the count, so a write can overlay bytes read earlier
        // and run on past them. With size 10240 and offset 10000, writing 500 puts 240 here and
        // 260 in the next window.
        if (m_bufferOffset == m_bufferSize) {
            result = StartNewWindow();
            if (FAILED(result)) break;
        }
        const ULONG n = std::min(length - done, m_bufferSize - m_bufferOffset);
        std::memcpy(m_buffer.get() + m_bufferOffset, in + done, n);
        Advance(n);
        done += n;
    }
    if (done > 0) RaiseKnownSize(GetAbsPos());  // a position sought past the end is no size yet
    // Counts bytes taken into the buffer, which may still be waiting for a flush.
    if (written != nullptr) *written = done;
    return result;
}

// Learns the size by seeking to the end and then back, so m_streamPosition stays true. Without a
// stream it returns KS_OK and the size remains unknown, which is why LogicalSize opens the stream
// first.
HRESULT BufferedIO::RealGetStreamSize()
{
    if (!m_stream || (m_flags & BUFFIO_SIZE_KNOWN)) return KS_OK;
    double current = 0;
    if (const HRESULT hr = m_stream->Seek(0, STREAM_SEEK_CUR, &current); FAILED(hr)) return hr;
    double end = 0;
    HRESULT hr = m_stream->Seek(0, STREAM_SEEK_END, &end);
    if (SUCCEEDED(hr)) hr = m_stream->Seek(current, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        m_streamPositionKnown = false;
        return hr;
    }
    m_streamSize = ToPosition(end);
    m_flags |= BUFFIO_SIZE_KNOWN;
    return KS_OK;
}

HRESULT BufferedIO::LogicalSize(ULONG* size)
{
    if (!(m_flags & BUFFIO_SIZE_KNOWN)) {
        if (const HRESULT hr = OpenIfNeeded(); FAILED(hr)) return hr;
        if (const HRESULT hr = RealGetStreamSize(); FAILED(hr)) return hr;
    }
    // Pending bytes may reach past what the stream holds so far.
    if (m_flags & BUFFIO_PENDING) RaiseKnownSize(m_bufferBase + m_bufferCount);
    *size = m_streamSize;
    return KS_OK;
}

ULONG BufferedIO::GetStreamSize()
{
    ULONG size = 0;
    // A size query here never opens or creates a stream; an unopened one of unknown size reports
    // 0.
    if (!(m_flags & BUFFIO_SIZE_KNOWN) && !m_stream) return 0;
    return SUCCEEDED(LogicalSize(&size)) ? size : 0;
}

HRESULT BufferedIO::SeekAbsolute(ULONG target)
{
    // The end of the window counts as inside it, so appending can continue there: base 1000 and
    // count 100 accept 1000 to 1100. The first test keeps the unsigned subtraction from wrapping.
    const bool inWindow = target >= m_bufferBase && target - m_bufferBase <= m_bufferCount;
    // An empty window satisfies the seek only while no stream is open, which avoids opening one
    // just to stay in place. With an open stream the host is asked to seek.
    if (inWindow && (m_bufferCount != 0 || !m_stream) && !(m_flags & BUFFIO_REPOSITION)) {
        m_bufferOffset = target - m_bufferBase;
        return KS_OK;
    }
    if (const HRESULT hr = Flush(); FAILED(hr)) return hr;
    if (const HRESULT hr = OpenIfNeeded(); FAILED(hr)) return hr;
    double reported = 0;
    if (const HRESULT hr = m_stream->Seek(static_cast<double>(target), STREAM_SEEK_SET, &reported);
        FAILED(hr)) {
        m_streamPositionKnown = false;
        return hr;
    }
    m_flags &= ~BUFFIO_REPOSITION;
    // The position the host reports is used, not the one requested, so the window matches where
    // the stream really stands.
    m_bufferBase = m_streamPosition = ToPosition(reported);
    m_streamPositionKnown = true;
    m_bufferOffset = m_bufferCount = 0;
    return KS_OK;
}

HRESULT BufferedIO::Seek(LONG offset, int origin, ULONG* position)
{
    // *position reports where the handle stands, also after a refused or failed seek.
    const HRESULT hr = SeekTo(offset, origin);
    if (position != nullptr) *position = GetAbsPos();
    return hr;
}

HRESULT BufferedIO::SeekTo(LONG offset, int origin)
{
    if (!m_buffer) return KS_E_BUFFIO_CLOSED;
    // Worked out in 64 bits so that negative and too large results are caught below and not
    // wrapped. A LONG offset from the start reaches only 0x7FFFFFFF; higher positions need the
    // other origins.
    std::int64_t target = 0;
    switch (origin) {
        case STREAM_SEEK_SET:
            target = offset;
            break;
        case STREAM_SEEK_CUR:
            target = std::int64_t{GetAbsPos()} + offset;
            break;
        case STREAM_SEEK_END: {
            ULONG size = 0;
            if (const HRESULT hr = LogicalSize(&size); FAILED(hr)) return hr;
            // The offset counts back from the end: with size 100, 10 gives 90 and -20 gives 120. A
            // position past the end is allowed and leaves the size as it is.
            target = std::int64_t{size} - offset;
            break;
        }
        default:
            return KS_E_BUFFIO_SEEK;
    }
    if (target < 0 || static_cast<std::uint64_t>(target) >= kPositionLimit) return KS_E_BUFFIO_SEEK;
    return SeekAbsolute(static_cast<ULONG>(target));
}

// Gives up the window but keeps the position, so that bytes a clone has written are seen. The host
// seek waits until the next access.
HRESULT BufferedIO::Reset()
{
    if (const HRESULT hr = Flush(); FAILED(hr)) return hr;
    // Matters when nothing was pending; after a real flush the offset is already 0 and this adds
    // nothing.
    m_bufferBase += m_bufferOffset;
    m_bufferOffset = m_bufferCount = 0;
    m_flags |= BUFFIO_REPOSITION;
    return KS_OK;
}

// Reads from the source straight into this window, with no buffer in between. Reaching the
// source's end early is a success, with *copied below the length.
HRESULT BufferedIO::CopyFrom(BufferedIO& source, IKSNotifySite* site, ULONG length, ULONG* copied)
{
    if (copied != nullptr) *copied = 0;
    if (&source == this) return KS_E_BUFFIO_ARG;
    if (!m_buffer) return m_flavour->copyNoBuffer;
    if (m_flags & BUFFIO_REPOSITION) {
        if (const HRESULT hr = SeekAbsolute(m_bufferBase); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = CheckRoom(length); FAILED(hr)) return hr;
    ULONG done = 0;
    HRESULT result = KS_OK;
    while (done < length) {
        if (m_bufferOffset == m_bufferSize) {
            result = StartNewWindow();
            if (FAILED(result)) break;
        }
        const ULONG want = std::min(length - done, m_bufferSize - m_bufferOffset);
        ULONG got = 0;
        const HRESULT hr = source.Read(m_buffer.get() + m_bufferOffset, want, &got);
        // Taken in before the result is examined, because a failing read may still have delivered
        // bytes.
        if (got > 0) {
            Advance(got);
            done += got;
        }
        if (FAILED(hr) && hr != source.Flavour().readAtEnd) {
            result = hr;
            break;
        }
        if (got == 0) break;
        // Asked after each chunk; a failure result stops the copy, and what was copied so far
        // stays and is counted.
        if (site != nullptr) {
            const HRESULT status = site->UpdateStatus(1, 0, 0);
            if (FAILED(status)) {
                result = status;
                break;
            }
        }
    }
    if (done > 0) RaiseKnownSize(GetAbsPos());
    if (copied != nullptr) *copied = done;
    return result;
}

// Everything is released even when the final write fails, so the returned failure means pending
// bytes were lost. Close, by contrast, keeps them for another try.
HRESULT BufferedIO::Cleanup(unsigned char how)
{
    HRESULT result = KS_OK;
    if (m_buffer && (m_flags & BUFFIO_PENDING) && !(how & 2)) {
        // A temporary that never reached the host is simply dropped.
        const bool create = (m_flags & BUFFIO_CREATE_AT_END) || !m_discardable;
        if (!m_stream && create) result = OpenItNow();
        if (SUCCEEDED(result) && m_stream) result = Flush();
    }
    m_stream.Reset();
    m_flags &= ~BUFFIO_OPEN;
    if (m_moniker) {
        // The stream reference was released above, so this handle no longer holds the stream open
        // when it is deleted.
        if (how & 1) m_moniker->DeleteStream();
        m_moniker.Reset();
    }
    m_buffer.reset();
    m_name.reset();
    m_extension.reset();
    return result;
}

HRESULT BufferedIO::Close()
{
    if (m_buffer && (m_flags & BUFFIO_PENDING)) {
        // Set before the flush so that, if it fails, a later Cleanup still creates and writes even
        // a temporary that could otherwise be dropped.
        m_flags |= BUFFIO_CREATE_AT_END;
        if (const HRESULT hr = Flush(); FAILED(hr)) return hr;  // Flush opens the stream if needed
    }
    m_stream.Reset();
    m_flags &= ~BUFFIO_OPEN;
    m_buffer.reset();
    return KS_OK;
}

HRESULT BufferedIO::Reopen()
{
    if (!m_moniker) return m_flavour->noStream;
    // Set aside so that a failed allocation or open can put the old window back unchanged. On
    // success it is freed, along with any bytes still pending in it.
    std::unique_ptr<std::uint8_t[]> previous = std::move(m_buffer);
    if (const HRESULT hr = Allocate(m_bufferSize); FAILED(hr)) {
        m_buffer = std::move(previous);
        return hr;
    }
    ComPtr<IStream> stream;
    // Clears bits 0, 1, 12 and 13 of the mode: 0x1012 becomes 0x0010. m_mode itself is kept for
    // ReCreate.
    const auto readOnly = static_cast<ULONG>(m_mode & 0xCFFCu);
    HRESULT hr = m_moniker->OpenStream(0, readOnly, 0, stream.Put());
    if (SUCCEEDED(hr) && !stream) hr = m_flavour->noStream;
    if (FAILED(hr)) {
        m_buffer = std::move(previous);
        return hr;
    }
    m_stream = std::move(stream);
    m_streamPosition = m_bufferBase = m_bufferOffset = m_bufferCount = 0;
    m_streamPositionKnown = true;
    m_flags = static_cast<std::uint16_t>((m_flags | BUFFIO_OPEN) & ~(BUFFIO_PENDING | BUFFIO_REPOSITION));
    return KS_OK;
}

// Opens nothing itself. With the size known to be 0, reads report the end, and the first flush or
// host seek opens the stream with m_mode.
HRESULT BufferedIO::ReCreate()
{
    // Close frees the buffer but leaves m_bufferSize, so the new one gets the same size.
    if (!m_buffer) {
        if (const HRESULT hr = Allocate(m_bufferSize); FAILED(hr)) return hr;
    }
    m_stream.Reset();
    m_flags = static_cast<std::uint16_t>((m_flags | BUFFIO_SIZE_KNOWN) &
                                         ~(BUFFIO_OPEN | BUFFIO_PENDING | BUFFIO_REPOSITION));
    m_streamSize = m_streamPosition = m_bufferBase = m_bufferOffset = m_bufferCount = 0;
    m_streamPositionKnown = true;
    return KS_OK;
}

}  // namespace ksift
