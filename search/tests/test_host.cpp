// The in-memory test host.
#include "search/tests/test_host.h"

#include "search/tools/host_rules.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace kstest {

namespace {

// Implements a host in memory: the repository makes monikers, a moniker opens streams by name, and
// streams over the same bytes share one vector. Fails raises a call counter before comparing it,
// so the first call is number 1, a fault set to 0 cannot match, and a fault strikes one call. The
// faulty call returns before it changes positions, bytes or files. Streams and monikers write to
// their HostState at the last Release, so it must outlive them.
bool Fails(int& counter, int failAt)
{
    return ++counter == failAt;
}

const HRESULT kFileNotFound = MakeHResult(0x80030002u);

}  // namespace

// The pointer is borrowed: deleting the stream or creating it anew can free the bytes.
const Bytes* HostState::File(const std::string& name) const
{
    const auto it = files.find(name);
    return it == files.end() ? nullptr : it->second.get();
}

MemoryStream* MemoryStream::Create(HostState& host, std::shared_ptr<Bytes> data)
{
    ++host.streamsOpened;
    return new MemoryStream(host, std::move(data));
}

HRESULT MemoryStream::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IStream)) return E_NOINTERFACE;
    *out = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
}

ULONG MemoryStream::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) {
        ++m_host.streamsReleased;
        delete this;
    }
    return count;
}

HRESULT MemoryStream::Read(void* data, ULONG length, ULONG* read)
{
    if (read != nullptr) *read = 0;
    if (Fails(m_host.reads, m_host.failReadAt)) return kHostFailure;
    const std::uint64_t size = m_data->size();
    // Tests the position first because it can lie past the end after SetSize, and the unsigned
    // subtraction would wrap. With 100 bytes, position 70 and length 50, n is 30; a short read
    // still returns S_OK.
    const std::uint64_t n = m_position >= size ? 0 : std::min<std::uint64_t>(length, size - m_position);
    if (n > 0) std::memcpy(data, m_data->data() + m_position, n);
    m_position += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return S_OK;
}

HRESULT MemoryStream::Write(const void* data, ULONG length, ULONG* written)
{
    if (written != nullptr) *written = 0;
    if (Fails(m_host.writes, m_host.failWriteAt)) return kHostFailure;
    // With 10 bytes, position 15 and length 3, the vector grows to 18 and bytes 10 to 14 become
    // zero.
    if (m_data->size() < m_position + length) m_data->resize(m_position + length, 0);
    if (length > 0) std::memcpy(m_data->data() + m_position, data, length);
    m_position += length;
    if (written != nullptr) *written = length;
    return S_OK;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition)
{
    if (Fails(m_host.seeks, m_host.failSeekAt)) return kHostFailure;
    double target = 0;
    if (const HRESULT hr = kshost::SeekTarget(offset, origin, static_cast<double>(m_position),
                                              static_cast<double>(m_data->size()), &target);
        FAILED(hr))
        return hr;
    m_position = static_cast<std::uint64_t>(target);
    if (newPosition != nullptr) *newPosition = target;
    return S_OK;
}

HRESULT MemoryStream::SetSize(ULARGE_INTEGER newSize)
{
    // Other streams over the same bytes see the new size; m_position stays put, even beyond the
    // end.
    m_data->resize(static_cast<std::size_t>(newSize), 0);
    return S_OK;
}

HRESULT MemoryStream::Stat(STATSTG* stat, DWORD /*flags*/)
{
    if (stat == nullptr) return E_POINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize = static_cast<double>(m_data->size());
    return S_OK;
}

HRESULT MemoryStream::Clone(IStream** out)
{
    if (out == nullptr) return E_POINTER;
    // The clone shares the bytes but moves its own position, and it counts as opened, so it needs
    // its own Release.
    MemoryStream* clone = Create(m_host, m_data);
    clone->m_position = m_position;
    *out = clone;
    return S_OK;
}

MemoryMoniker* MemoryMoniker::Create(HostState& host, std::string name)
{
    ++host.monikersMade;
    return new MemoryMoniker(host, std::move(name));
}

HRESULT MemoryMoniker::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return MakeHResult(0x8000F038u);
}

ULONG MemoryMoniker::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) {
        ++m_host.monikersReleased;
        delete this;
    }
    return count;
}

HRESULT MemoryMoniker::OpenStream(ULONG, ULONG mode, ULONG, IStream** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Recorded before the fault check, so the modes include failed opens.
    m_host.openModes.push_back(mode);
    if (Fails(m_host.opens, m_host.failOpenAt)) return kHostFailure;
    // As the archive host does, a new stream whose name another stream holds gets a unique name.
    if ((mode & STGM_CREATE) && !(mode & 0x2000) && !m_created && m_host.files.count(m_name) != 0)
        m_name += "~" + std::to_string(++m_host.uniqueNames);
    // Keeps a second create through this moniker from treating its own stream as a taken name. If
    // a.tmp is taken at the host's first clash, m_name becomes a.tmp~1, which later opens and
    // DeleteStream then use.
    if (mode & STGM_CREATE) m_created = true;
    auto& file = m_host.files[m_name];
    // A new vector leaves streams opened earlier with the old bytes.
    if (mode & STGM_CREATE)
        file = std::make_shared<Bytes>();
    else if (!file) {
        // The lookup with [] added an empty entry; left there, the missing name would count as
        // taken.
        m_host.files.erase(m_name);
        return kFileNotFound;
    }
    *out = MemoryStream::Create(m_host, file);
    return S_OK;
}

HRESULT MemoryMoniker::DeleteStream()
{
    // Drops just the map's share, so open streams keep their bytes. The name is recorded even if
    // no such stream existed.
    m_host.files.erase(m_name);
    m_host.deleted.push_back(m_name);
    return S_OK;
}

HRESULT MemoryRepository::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
}

// Makes just the moniker; the stream enters files when OpenStream creates it. Two requests for one
// name get separate monikers.
HRESULT MemoryRepository::GetKSMoniker(const char* name, const char* extension, ULONG flags, IKSMoniker** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    m_host.monikerFlags.push_back(flags);
    if (Fails(m_host.monikerRequests, m_host.failMonikerAt)) return kHostFailure;
    *out = MemoryMoniker::Create(m_host,
                                 std::string(name ? name : "kstemp") + "." + (extension ? extension : "tmp"));
    return S_OK;
}

HRESULT MemoryRepository::GetCharConvert(IKSCharConvert** out)
{
    if (out != nullptr) *out = nullptr;
    return MakeHResult(0x8000F039u);
}

HRESULT MemoryRepository::GetContentStream(IKSDataItem*, ULONG*, IStorage** storage, IStream** stream)
{
    if (storage != nullptr) *storage = nullptr;
    if (stream != nullptr) *stream = nullptr;
    return E_NOTIMPL;
}

HRESULT MemoryRepository::GetTitleStream(IKSDataItem*, ULONG*, IStream** stream)
{
    return stream != nullptr ? S_FALSE : MakeHResult(0x8087F0AEu);
}

HRESULT MemoryRepository::CreateHitDataItem(__tagVARLENDATA*, __tagVARLENDATA*, __tagVARLENDATA*,
                                            __tagVARLENDATA*, IKSDataItem** out)
{
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
}

HRESULT MemoryRepository::CompareGroup(__tagVARLENDATA* a, __tagVARLENDATA* b)
{
    return kshost::CompareBlobs(a, b);
}

HRESULT MemoryRepository::CompareItem(__tagVARLENDATA* a, __tagVARLENDATA* b)
{
    return kshost::CompareBlobs(a, b);
}

HRESULT MemoryRepository::IsStreamExcluded(IStream*, ULONG* format, IKSDataItem*)
{
    return kshost::FormatExcluded(format);
}

HRESULT RecordingSite::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT RecordingSite::UpdateStatus(ULONG, ULONG_PTR, ULONG_PTR)
{
    ++updates;
    // With failAt 3, calls 1 and 2 return S_OK and calls from 3 on return answer, unlike the
    // host's faults, which strike once.
    return failAt != 0 && updates >= failAt ? answer : S_OK;
}

MemoryStream* MakeStream(HostState& host, Bytes bytes)
{
    return MemoryStream::Create(host, std::make_shared<Bytes>(std::move(bytes)));
}

Bytes Pattern(std::size_t count, unsigned seed)
{
    // The C++ standard fixes the mt19937 sequence, so a seed gives the same bytes on each run and
    // a test can build its expected data again.
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

}  // namespace kstest
