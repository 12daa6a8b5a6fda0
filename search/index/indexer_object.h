// CKSIndex: the one object through which a host builds, updates, generates and verifies a
// full-text index (IKSIndexer). It owns no files: every stream and moniker comes from the host's
// repository, and a new index is always written into a new stream that the host adopts only on
// success. One thread at a time.
#pragma once

#include "search/base/vn_unknown.h"
#include "search/index/generate_index.h"
#include "search/index/indexer_control.h"

#include <memory>
#include <vector>

// The site used when the host gives none: every verification finding stops its check.
class NulNotifySite final : public IKSNotifySite {
  public:
    HRESULT QueryInterface(REFIID, void** out) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT UpdateStatus(ULONG code, ULONG_PTR a, ULONG_PTR b) override;
    HRESULT MakeLogEntry(ULONG, ULONG, ULONG, ULONG) override { return KS_INDEX_OK; }
};

class CKSIndex final : public VNObject<IKSIndexer> {
  public:
    explicit CKSIndex(IUnknown* outer);
    ~CKSIndex() override;

    HRESULT Init(IStream* mainIndex, IStream* incIndex, IKSRepository* repository, ULONG flags, ULONG memory,
                 IKSNotifySite* site, IKSCharConvert* convert) override;
    HRESULT GetIndexID(IStream** mainID, IStream** incID) override;
    HRESULT GetIndexAttributes(tag_INDEX_ATTRIBUTES* attributes) override;
    HRESULT Generate(IStream* indexID, IKSMoniker** newMain, IKSMoniker** newInc) override;
    HRESULT Squeeze(ULONG how, IKSMoniker** newIndex) override;
    HRESULT SetIndexAttributes(tag_INDEX_ATTRIBUTES* attributes) override;
    HRESULT EnumItem(__tagVARLENDATA* groupID, IVNQXEnumItems** items) override;
    HRESULT AddDataItem(IKSDataItem* item) override;
    HRESULT DeleteDataItem(IKSDataItem* item) override;
    HRESULT MatchDataItem(IKSDataItem* item, IKSDataItem* found) override;
    HRESULT EnumGroup(IVNQXEnumGroups** groups) override;
    HRESULT DeleteGroup(IKSDataItem* item) override;
    HRESULT CheckIdx(__MIDL_IKSIndexer_0002* options) override;
    HRESULT CheckIdxEx(IStream* mainIndex, IStream* incIndex, IKSNotifySite* site,
                       __MIDL_IKSIndexer_0002* options) override;
    HRESULT CheckSqueeze(IStream* index, __MIDL_IKSIndexer_0002* options) override;
    HRESULT CheckSqueezeEx(IStream* mainIndex, IStream* incIndex, IStream* newIndex, IKSNotifySite* site,
                           __MIDL_IKSIndexer_0002* options) override;
    HRESULT CheckMerge(IStream* index, __MIDL_IKSIndexer_0002* options) override;
    HRESULT CheckMergeEx(IStream* mainIndex, IStream* incIndex, IStream* newIndex, IKSNotifySite* site,
                         __MIDL_IKSIndexer_0002* options) override;
    HRESULT RepairIdx(__MIDL_IKSIndexer_0001* options) override;
    HRESULT RepairIdxEx(IStream* index, IKSNotifySite* site, __MIDL_IKSIndexer_0001* options) override;

  private:
    // One reusable blob buffer filled from a data item's getter.
    struct Blob {
        std::vector<std::uint8_t> bytes;
        __tagVARLENDATA value{};
    };
    HRESULT ReadBlob(IKSDataItem* item, HRESULT (IKSDataItem::*getter)(__tagVARLENDATA*), Blob* blob);
    HRESULT IndexDirectly(IKSDataItem* item);
    void SetSite(IKSNotifySite* site);
    void SetStream(ksift::ComPtr<IStream>* slot, IStream* stream);
    HRESULT HandOut(BUFFIO_TAG* produced, IKSMoniker** out);
    // Hands out a step's output stream, which its shutdown then leaves alone.
    template <class State>
    HRESULT HandOutKept(State* state, IKSMoniker** out);

    IKSRepository* m_repository = nullptr;  // the host keeps it alive
    ksift::ComPtr<IStream> m_main, m_inc;
    bool m_directIndexed = false;
    HRESULT m_directFailure = 0;  // a failed direct indexing step: Generate fails with it
    ULONG m_flags = 0;
    ULONG m_memory = 0;
    IKSNotifySite* m_site = nullptr;  // a reference is held unless it is m_nulSite
    NulNotifySite m_nulSite;
    std::unique_ptr<_KTRIXGEN_CONTROL, void (*)(_KTRIXGEN_CONTROL*)> m_control{nullptr, CleanUpIndexer};
    std::unique_ptr<ksIndexer> m_pass;
    Blob m_groupId, m_groupInfo, m_itemId, m_itemInfo;
    std::vector<std::uint8_t> m_title;
};
