// The host objects a month index hands to the search engine: CKSRep (where named and temporary streams live,
// what text an item holds, data items for hits), CMoniker (one named file of the index folder) and
// CNotifySite (progress answers). An item is one stored conversation: group ID the archive file's path,
// item ID the sid's 16 bytes, item info its session summary; its text is the stored record read back.
// Objects count their references and delete themselves at the last Release. A repository is used by the
// threads of its month index one at a time, under that index's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/ksift.h"
#include "server/aa/store/index_status.h"

namespace kshost {
inline constexpr const char kDummyGroup[] = "dummygroup";
inline constexpr const char kDummyItem[] = "dummyitem";
inline constexpr const char kDummyText[] = "dummyxgroupxitemxstream";  // 23 characters and the zero: 24 bytes
}  // namespace kshost

class CMoniker final : public IKSMoniker {
  public:
    CMoniker(std::string path, ULONG flags) : path_(std::move(path)), flags_(flags) {}
    CMoniker(const CMoniker&) = delete;
    CMoniker& operator=(const CMoniker&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++refCount_; }
    ULONG Release() override;
    // Opens the file as a CKSStream with the moniker's flags as stream mode. A create over a taken name
    // makes a fresh unique file in the same folder, which the moniker names from then on.
    HRESULT OpenStream(ULONG reserved, ULONG mode, ULONG reserved2, IStream** out) override;
    // Removes the file; 0.
    HRESULT DeleteStream() override;

    // Puts the named file's content on the disk, then gives it the name `target` in one step (an existing
    // target is replaced atomically) and puts the folder's entries on the disk. 0, the moniker then naming
    // `target`; 1 when the rename fails.
    IndexLayerStatus Rename(const std::string& target);
    const std::string& Path() const { return path_; }

  private:
    ~CMoniker() = default;
    std::string path_;
    ULONG flags_;
    ULONG refCount_ = 1;
};

class CNotifySite final : public IKSNotifySite {
  public:
    CNotifySite() = default;
    CNotifySite(const CNotifySite&) = delete;
    CNotifySite& operator=(const CNotifySite&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++refCount_; }
    ULONG Release() override;
    // 0, except status 21: 0x80040000 combined with value2.
    HRESULT UpdateStatus(ULONG code, ULONG_PTR value1, ULONG_PTR value2) override;
    HRESULT MakeLogEntry(ULONG, ULONG, ULONG, ULONG) override { return 0; }

  private:
    ~CNotifySite() = default;
    ULONG refCount_ = 1;
};

class CKSRep final : public IKSRepository {
  public:
    CKSRep() = default;
    CKSRep(const CKSRep&) = delete;
    CKSRep& operator=(const CKSRep&) = delete;

    // Keeps the conversion object and the month index's folder: 0; 0x8087f0ae when either is missing; the
    // store's code or'ed with 0x80870000 when the archive store is not open.
    IndexLayerStatus Init(IKSCharConvert* convert, const char* folder);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++refCount_; }
    ULONG Release() override;
    // folder/name.extension; "kstemp" and "tmp" stand in for a missing name or extension. The file is not
    // touched.
    HRESULT GetKSMoniker(const char* name, const char* extension, ULONG flags, IKSMoniker** out) override;
    HRESULT GetCharConvert(IKSCharConvert** out) override;
    // The dummy item's text, or the stored conversation record named by the item info. A record that cannot
    // be read or deciphered gives no stream and a failure; its segment is flagged not indexed, so the
    // archive's verify-and-repair pass offers it again.
    HRESULT GetContentStream(IKSDataItem* item, ULONG* format, IStorage** storage, IStream** stream) override;
    // Items have no title: 1 (0x8087f0ae without `stream`).
    HRESULT GetTitleStream(IKSDataItem* item, ULONG* format, IStream** stream) override;
    HRESULT CreateHitDataItem(__tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo, __tagVARLENDATA* itemID,
                              __tagVARLENDATA* itemInfo, IKSDataItem** out) override;
    HRESULT DataItemAdded(IKSDataItem*) override { return 0; }
    // 0 when both hold the same bytes, else 1; 0x8000f03a for a null argument.
    HRESULT CompareGroup(__tagVARLENDATA* a, __tagVARLENDATA* b) override;
    HRESULT CompareItem(__tagVARLENDATA* a, __tagVARLENDATA* b) override;
    // 1 when the format word has bit 30.
    HRESULT IsStreamExcluded(IStream* stream, ULONG* format, IKSDataItem* item) override;

    // Content reads that failed since the last call (each flagged not indexed); for the month's report.
    uint32_t TakeUnreadable()
    {
        const uint32_t n = unreadable_;
        unreadable_ = 0;
        return n;
    }

  private:
    ~CKSRep();
    ULONG refCount_ = 1;
    IKSCharConvert* convert_ = nullptr;
    std::string folder_;
    std::vector<uint8_t> content_;  // every item's text in turn; the engine ends one stream before the next
    uint32_t unreadable_ = 0;
};
