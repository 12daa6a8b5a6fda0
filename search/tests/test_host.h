// An in-memory host for the engine's tests: IStream over a byte vector, named streams behind
// IKSMoniker and IKSRepository, and a recording IKSNotifySite. Every stream, read, write, seek and
// open is counted, and the k-th read, write, seek, open or moniker request can be made to fail with
// kHostFailure. Host objects count their references and delete themselves at the last Release.
#pragma once

#include "search/ksift.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

using Bytes = std::vector<std::uint8_t>;

// A variable-length value over the bytes of `s` (which must outlive it), as IDs and infos are passed.
inline __tagVARLENDATA Blob(const std::string& s)
{
    return {static_cast<std::uint16_t>(s.size()), reinterpret_cast<std::uint8_t*>(const_cast<char*>(s.data()))};
}

// The failure every injected fault returns (a host component code).
inline constexpr HRESULT kHostFailure = MakeHResult(0x8087F0EEu);

// Counters and faults shared by all objects of one host. A fail...At of k makes the k-th call of
// that kind (counted from 1 over the whole host) fail; 0 never fails.
struct HostState {
    int streamsOpened = 0;
    int streamsReleased = 0;
    int monikersMade = 0;
    int monikersReleased = 0;
    int reads = 0;
    int writes = 0;
    int seeks = 0;
    int opens = 0;
    int monikerRequests = 0;
    int failReadAt = 0;
    int failWriteAt = 0;
    int failSeekAt = 0;
    int failOpenAt = 0;
    int failMonikerAt = 0;
    int uniqueNames = 0;  // names made for streams created over a taken name

    std::map<std::string, std::shared_ptr<Bytes>> files;  // named streams by "name.extension"
    std::vector<std::string> deleted;                     // names removed through DeleteStream
    std::vector<ULONG> monikerFlags;                      // flags of each GetKSMoniker call
    std::vector<ULONG> openModes;                         // modes of each OpenStream call

    int LiveStreams() const { return streamsOpened - streamsReleased; }
    // The content of a named stream, or null when there is none.
    const Bytes* File(const std::string& name) const;
};

// IStream over shared bytes; writing past the end fills the gap with zeros.
class MemoryStream final : public IStream {
  public:
    // A new stream (count 1) over `data`; counted as opened.
    static MemoryStream* Create(HostState& host, std::shared_ptr<Bytes> data);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override;
    HRESULT Read(void* data, ULONG length, ULONG* read) override;
    HRESULT Write(const void* data, ULONG length, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** out) override;

    std::uint64_t Position() const { return m_position; }
    const Bytes& Data() const { return *m_data; }
    Bytes& MutableData() { return *m_data; }

  private:
    MemoryStream(HostState& host, std::shared_ptr<Bytes> data) : m_host(host), m_data(std::move(data)) {}
    ~MemoryStream() = default;

    HostState& m_host;
    std::shared_ptr<Bytes> m_data;
    std::uint64_t m_position = 0;
    ULONG m_refCount = 1;
};

// A named stream of the host. Create (0x1000) makes it new and empty (under a unique name when another
// stream holds the name); otherwise it must exist.
class MemoryMoniker final : public IKSMoniker {
  public:
    static MemoryMoniker* Create(HostState& host, std::string name);  // count 1

    HRESULT QueryInterface(REFIID iid, void** out) override;  // 0x8000F038, as the archive host answers
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override;
    HRESULT OpenStream(ULONG reserved, ULONG mode, ULONG reserved2, IStream** out) override;
    HRESULT DeleteStream() override;

    const std::string& Name() const { return m_name; }

  private:
    MemoryMoniker(HostState& host, std::string name) : m_host(host), m_name(std::move(name)) {}
    ~MemoryMoniker() = default;

    HostState& m_host;
    std::string m_name;
    bool m_created = false;  // this moniker made its stream
    ULONG m_refCount = 1;
};

// The host repository: hands out monikers named "name.extension" ("kstemp" and "tmp" for null).
class MemoryRepository final : public IKSRepository {
  public:
    explicit MemoryRepository(HostState& host) : m_host(host) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }  // lives on the test's stack
    HRESULT GetKSMoniker(const char* name, const char* extension, ULONG flags, IKSMoniker** out) override;
    HRESULT GetCharConvert(IKSCharConvert** out) override;
    HRESULT GetContentStream(IKSDataItem* item, ULONG* format, IStorage** storage, IStream** stream) override;
    HRESULT GetTitleStream(IKSDataItem* item, ULONG* format, IStream** stream) override;
    HRESULT CreateHitDataItem(__tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo, __tagVARLENDATA* itemID,
                              __tagVARLENDATA* itemInfo, IKSDataItem** out) override;
    HRESULT DataItemAdded(IKSDataItem* item) override { return S_OK; }
    HRESULT CompareGroup(__tagVARLENDATA* a, __tagVARLENDATA* b) override;
    HRESULT CompareItem(__tagVARLENDATA* a, __tagVARLENDATA* b) override;
    HRESULT IsStreamExcluded(IStream* stream, ULONG* format, IKSDataItem* item) override;

    ULONG RefCount() const { return m_refCount; }

  private:
    HostState& m_host;
    ULONG m_refCount = 1;
};

// Records progress calls; answers `answer` from the `failAt`-th UpdateStatus call on (0: never).
class RecordingSite final : public IKSNotifySite {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }  // lives on the test's stack
    HRESULT UpdateStatus(ULONG code, ULONG_PTR value1, ULONG_PTR value2) override;
    HRESULT MakeLogEntry(ULONG, ULONG, ULONG, ULONG) override { return S_OK; }

    int updates = 0;
    int failAt = 0;
    HRESULT answer = MakeHResult(0x80040016u);

  private:
    ULONG m_refCount = 1;
};

// A stream over `bytes` for a test (count 1; the caller releases it).
MemoryStream* MakeStream(HostState& host, Bytes bytes);
// `count` bytes of a fixed pseudo-random pattern started by `seed`.
Bytes Pattern(std::size_t count, unsigned seed);

}  // namespace kstest
