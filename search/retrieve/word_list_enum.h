// CEnumKSWordList: walks the word list of an index file record by record and reports each
// record's number, its hit count and the index's word count. One thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/base/vn_unknown.h"
#include "search/index/index_format.h"
#include "search/index/word_records.h"

#include <memory>

class CEnumKSWordList final : public VNObject<IKSEnumWordList> {
  public:
    explicit CEnumKSWordList(IUnknown* outer) : VNObject(outer) {}
    ~CEnumKSWordList() override;

    // Opens `index` (borrowed for the object's life) at its word list. 0; 0x8000F03A null stream;
    // 0x8004F03E no memory; 0x8004F050 unreadable index information; 0x8004F04A when the word
    // list cannot be reached; the buffered reader's failures. The two middle arguments are unused.
    HRESULT Init(IStream* index, ULONG* count, ULONG flags, IKSNotifySite* site) override;
    // One record into **infos whatever `count` is: 0x00040000 and *fetched 1; 1 at the end of the
    // list; 0x8004F060 for a damaged record; 0x8000F03A for a null record pointer or before Init.
    HRESULT Next(ULONG count, KS_ENUMWORDLIST_INFO** infos, ULONG* fetched) override;
    // Passes over `count` records: 0; 1 at the end; 0x8004F060.
    HRESULT Skip(ULONG count) override;
    // Back to the first record: 0x00040000, or 0x8004F04A.
    HRESULT Reset() override;
    // Not supported: 0x8000F038.
    HRESULT Clone(IKSEnumWordList** out) override;

  private:
    HRESULT ReadRecord();
    void Close();

    BUFFIO_TAG* m_reader = nullptr;
    ksift::ComPtr<IKSNotifySite> m_site;
    std::unique_ptr<Idx_Information> m_info;
    std::unique_ptr<KS_WORD_RECORD> m_record;
    std::uint32_t m_number = 1;
    HRESULT m_last = 0;
};
