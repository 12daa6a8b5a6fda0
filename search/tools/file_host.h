// A host for libksift over the file system, shared by the ksift tool and the search benchmark: an
// IStream over a file, the index folder's named streams (IKSMoniker) and repository (IKSRepository),
// an IStream over bytes in memory, and a notify site that prints progress or collects the findings
// of a check. Objects count their references and delete themselves at the last Release; one thread
// at a time, like the engine.
#pragma once

#include "search/base/com_ptr.h"
#include "search/ksift.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kshost {

// A failure of the file system as a result: 0x8007nnnn with the errno value nnnn.
HRESULT ErrnoFailure(int error);
// The errno value inside an ErrnoFailure, or 0 for any other result.
int ErrnoOf(HRESULT hr);

// Open modes (the structured-storage bits the engine passes).
inline constexpr ULONG kModeWrite = 0x0001;
inline constexpr ULONG kModeReadWrite = 0x0002;
inline constexpr ULONG kModeCreate = 0x1000;
inline constexpr ULONG kModeCreateInPlace = 0x2000;  // create under this very name, never another

// IStream over an open file. Positions and sizes are 8-byte doubles; origins 0, 1 and 2 are the
// start, the current position and the end; origins above 2 fail with 0x80030001.
class FileStream final : public IStream {
  public:
    // Opens `path` for reading, or for reading and writing when `mode` has bit 0 or 1; *out carries one
    // reference. Fails with ErrnoFailure.
    static HRESULT Open(const std::string& path, ULONG mode, IStream** out);
    // A stream over the open descriptor `fd`, which it closes at the last Release (count 1).
    static FileStream* Adopt(int fd);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override;
    HRESULT Read(void* data, ULONG length, ULONG* read) override;
    HRESULT Write(const void* data, ULONG length, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override;
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** out) override;

  private:
    struct Descriptor;
    // Bytes read ahead for this stream's sequential reads; every write or truncation through the
    // descriptor (this stream's or a clone's) keeps them equal to the file.
    struct ReadAhead {
        std::uint64_t start = 0;
        std::unique_ptr<char[]> buffer;  // not zeroed: only the `size` bytes read from the file count
        std::size_t capacity = 0;
        std::size_t size = 0;
        std::size_t next = 0;  // the size of the next block: it grows while the reads stay sequential
        // Copies what the block holds of [position, position + length) into `data`; the count.
        std::size_t CopyOut(std::uint64_t position, char* data, std::size_t length) const;
    };
    explicit FileStream(std::shared_ptr<Descriptor> fd);
    ~FileStream();

    std::shared_ptr<Descriptor> m_fd;  // shared with clones
    std::uint64_t m_position = 0;
    std::uint64_t m_readEnd = 0;  // where the last read ended: a read from there is sequential
    ReadAhead m_ahead;
    ULONG m_refCount = 1;
};

// Read-only IStream over bytes in memory (shared with its clones).
class BytesStream final : public IStream {
  public:
    static BytesStream* Create(std::shared_ptr<const std::string> bytes);  // count 1

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override;
    HRESULT Read(void* data, ULONG length, ULONG* read) override;
    HRESULT Write(const void*, ULONG, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** out) override;

  private:
    explicit BytesStream(std::shared_ptr<const std::string> bytes) : m_bytes(std::move(bytes)) {}
    ~BytesStream() = default;

    std::shared_ptr<const std::string> m_bytes;
    std::uint64_t m_position = 0;
    ULONG m_refCount = 1;
};

// A named file in the index folder. OpenStream with 0x1000 creates it: exclusively the first time,
// and when another file holds the name (and 0x2000 is not set) under a new unique name in the same
// folder, made exclusively too, which the moniker keeps. A later create through the same moniker
// empties the file it made. Without 0x1000 the file must exist.
class FileMoniker final : public IKSMoniker {
  public:
    static FileMoniker* Create(std::string folder, std::string name, ULONG flags);  // count 1

    HRESULT QueryInterface(REFIID iid, void** out) override;  // 0x8000F038: monikers answer nothing
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override;
    HRESULT OpenStream(ULONG reserved, ULONG mode, ULONG reserved2, IStream** out) override;
    HRESULT DeleteStream() override;

    std::string Path() const { return m_folder + "/" + m_name; }
    ULONG Flags() const { return m_flags; }

  private:
    FileMoniker(std::string folder, std::string name, ULONG flags)
        : m_folder(std::move(folder)), m_name(std::move(name)), m_flags(flags)
    {
    }
    ~FileMoniker() = default;

    std::string m_folder;
    std::string m_name;
    ULONG m_flags;           // kept as given; the file stream does not act on them
    bool m_created = false;  // this moniker made its file
    ULONG m_refCount = 1;
};

// The document's bytes for a group and item ID, as a stream with one reference in *out.
using ContentSource =
    std::function<HRESULT(const std::string& group, const std::string& item, IStream** out)>;

// The index folder as the engine's repository: monikers name "name.extension" in `folder` ("kstemp"
// and "tmp" for null), documents come from `content`, titles are never given, IDs compare byte for
// byte, and a stream whose format has bit 30 is excluded.
class FileRepository final : public IKSRepository {
  public:
    // `convert` and `detect` (borrowed; they must outlive the repository) initialise the data items of
    // hits; either may be null when no hit is asked for.
    FileRepository(std::string folder, ContentSource content, IKSCharConvert* convert, IKSDetect* detect);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }  // owned by its creator, not by references
    HRESULT GetKSMoniker(const char* name, const char* extension, ULONG flags, IKSMoniker** out) override;
    HRESULT GetCharConvert(IKSCharConvert** out) override;
    HRESULT GetContentStream(IKSDataItem* item, ULONG* format, IStorage** storage, IStream** stream) override;
    HRESULT GetTitleStream(IKSDataItem* item, ULONG* format, IStream** stream) override;
    HRESULT CreateHitDataItem(__tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo, __tagVARLENDATA* itemID,
                              __tagVARLENDATA* itemInfo, IKSDataItem** out) override;
    HRESULT DataItemAdded(IKSDataItem*) override { return S_OK; }
    HRESULT CompareGroup(__tagVARLENDATA* a, __tagVARLENDATA* b) override;
    HRESULT CompareItem(__tagVARLENDATA* a, __tagVARLENDATA* b) override;
    HRESULT IsStreamExcluded(IStream* stream, ULONG* format, IKSDataItem* item) override;

    const std::string& Folder() const { return m_folder; }
    // How many monikers were asked for under the stream name `file` ("name.extension").
    std::size_t Requests(const std::string& file) const;

  private:
    std::string m_folder;
    std::map<std::string, std::size_t> m_requests;
    ContentSource m_content;
    IKSCharConvert* m_convert;
    IKSDetect* m_detect;
    ULONG m_refCount = 1;
};

// A finding of an index check: its code (0xF0nn) and the record or item number it names.
struct Finding {
    std::uint32_t code;
    std::uint32_t position;
};

// The host's notify site. With `progress` set it prints each indexed item (status 16) and the
// percentage of long steps (status 20) there. In check mode it answers 0x80040000 | b to status 21,
// so that each finding ends its check, and keeps the findings; every other status is answered 0.
class HostSite final : public IKSNotifySite {
  public:
    HostSite(std::FILE* progress, bool checkMode) : m_progress(progress), m_checkMode(checkMode) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override { return --m_refCount; }  // owned by its creator, not by references
    HRESULT UpdateStatus(ULONG code, ULONG_PTR value1, ULONG_PTR value2) override;
    HRESULT MakeLogEntry(ULONG code, ULONG failure, ULONG value1, ULONG value2) override;

    const std::vector<Finding>& Findings() const { return m_findings; }

  private:
    std::FILE* m_progress;
    bool m_checkMode;
    std::vector<Finding> m_findings;
    std::uint32_t m_position = 0;  // reported just before each finding
    ULONG m_refCount = 1;
};

// The bytes of a variable-length value of a data item (read with a buffer of the largest size).
std::string ReadBlob(IKSDataItem* item, HRESULT (IKSDataItem::*getter)(__tagVARLENDATA*));

}  // namespace kshost
