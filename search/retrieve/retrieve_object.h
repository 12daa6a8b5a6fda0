// CKSRetrieve: the search entry point. A host initialises it with its repository and asks it for
// an index's identity and attributes, and for the hits of a query over a main and/or incremental
// index, or over a list of data items when it gives no index. One thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/base/vn_unknown.h"
#include "search/index/index_reader.h"
#include "search/retrieve/item_records.h"
#include "search/retrieve/position_map_entries.h"
#include "search/retrieve/word_directory.h"

class CKSRetrieve final : public VNObject<IKSRetrieve> {
  public:
    explicit CKSRetrieve(IUnknown* outer) : VNObject(outer) {}
    ~CKSRetrieve() override;

    // Holds `repository` (null: 0x8000F03A) and `site` (null: a do-nothing site). 0; 0x8000F000.
    HRESULT Init(IKSRepository* repository, ULONG flags, IKSNotifySite* site) override;
    // A new stream over the identity of the main index (else the incremental one); the caller
    // releases it. 0x0000F035 with neither stream; GetIdxID's results.
    HRESULT GetIndexID(IStream* mainIndex, IStream* incIndex, IStream** id) override;
    // The attributes of the main index (else the incremental one); 0 with neither stream.
    HRESULT GetIndexAttributes(IStream* mainIndex, IStream* incIndex, tag_INDEX_ATTRIBUTES* attributes) override;
    // *hits receives an enumerator (one reference) of the query's hits; *count (when given) the
    // number of hits of an index search. 0x8004F03A null `query` or `hits`; 0x8004F036 neither an
    // index nor a scan list; 0x8004F000 no memory; parse and search failures.
    HRESULT EnumHits(IStream* mainIndex, IStream* incIndex, IKSQuery* query, IEnumKSDataItem* scanList,
                     ULONG* count, IEnumKSDataItem** hits) override;

  private:
    HRESULT ScanHits(IKSQuery* query, IEnumKSDataItem* scanList, IEnumKSDataItem** hits);

    ksift::ComPtr<IKSRepository> m_repository;
    ULONG m_flags = 0;
    ksift::ComPtr<IKSNotifySite> m_site;
    KS_IDX_IR* m_ir = nullptr;
    // The word-list indexes of the indexes searched lately, so a query does not read them again.
    WordDirectoryCache m_directories;
    // The blocks of their position maps read so far, likewise.
    PositionMapCache m_tables;
    // And of their group and item records, so a page of hits reads only blocks not read before.
    ItemRecordsCache m_records;
};
