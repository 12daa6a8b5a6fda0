// The interfaces through which the search engine and its host talk. Every interface begins with
// QueryInterface, AddRef and Release; the order of the further operations is the binary interface
// with the host and must not change. Results follow ks_results.h unless stated. Text is UTF-16 in
// 16-bit units. Interface pointers returned through out-parameters carry one reference for the
// caller; those passed in are borrowed (the callee takes its own reference if it keeps one).
// Engine objects are used by one thread at a time; nothing here locks.
#pragma once

#include "platform/com/com_base.h"
#include "search/include/ks_records.h"

class IKSWordStream;
class IKSMoniker;
class IKSQuery;
class IVNQXEnumItems;
class IVNQXEnumGroups;

// ---- Host callbacks ----------------------------------------------------------------------------

// A named stream the host can open or delete. The engine never calls QueryInterface on it.
class IKSMoniker : public IUnknown {
  public:
    // Opens the named stream with the structured-storage `mode`; *out carries one reference.
    virtual HRESULT OpenStream(ULONG reserved, ULONG mode, ULONG reserved2, IStream** out) = 0;
    // Removes the named stream's file.
    virtual HRESULT DeleteStream() = 0;

  protected:
    ~IKSMoniker() = default;
};

// Source of monikers for the engine's named and temporary streams. Any IKSRepository is one (its
// first own operation has the same form); the indexer is another.
class IOGetMon : public IUnknown {
  public:
    // A new, not yet opened moniker for the stream `name`.`extension` (either may be null);
    // `flags` carries 0x100 from the access mode and, as bit 0, whether the stream is to be kept.
    virtual HRESULT GetKSMoniker(const char* name, const char* extension, ULONG flags, IKSMoniker** out) = 0;

  protected:
    ~IOGetMon() = default;
};

// The host's repository of documents and streams.
class IKSRepository : public IOGetMon {
  public:
    virtual HRESULT GetCharConvert(IKSCharConvert** out) = 0;
    // Either a storage (compound document) or a stream of the item's bytes, one reference each;
    // may update *format. A failure means the item has no content.
    virtual HRESULT GetContentStream(IKSDataItem* item, ULONG* format, IStorage** storage,
                                     IStream** stream) = 0;
    // 1: the item has no title stream; 0 with a stream: the title's bytes; negative: failure.
    virtual HRESULT GetTitleStream(IKSDataItem* item, ULONG* format, IStream** stream) = 0;
    // An initialised data item holding the four values of a hit.
    virtual HRESULT CreateHitDataItem(__tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo,
                                      __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo,
                                      IKSDataItem** out) = 0;
    virtual HRESULT DataItemAdded(IKSDataItem* item) = 0;
    // 0 when both name the same group (item), 1 when not, negative on failure.
    virtual HRESULT CompareGroup(__tagVARLENDATA* a, __tagVARLENDATA* b) = 0;
    virtual HRESULT CompareItem(__tagVARLENDATA* a, __tagVARLENDATA* b) = 0;
    // 1: the stream of a compound document is left out of the index.
    virtual HRESULT IsStreamExcluded(IStream* stream, ULONG* format, IKSDataItem* item) = 0;

  protected:
    ~IKSRepository() = default;
};

// Progress and log. A negative UpdateStatus result asks the engine to stop the running operation.
class IKSNotifySite : public IUnknown {
  public:
    // Some codes pass addresses in the two values (16: group and item IDs; 21: a finding's
    // context), so both are pointer-wide.
    virtual HRESULT UpdateStatus(ULONG code, ULONG_PTR value1, ULONG_PTR value2) = 0;
    virtual HRESULT MakeLogEntry(ULONG code, ULONG failure, ULONG value1, ULONG value2) = 0;

  protected:
    ~IKSNotifySite() = default;
};

// ---- Interfaces implemented by the engine ------------------------------------------------------

class IKSCharConvert : public IUnknown {
  public:
    virtual HRESULT Init(ULONG cacheBytes, IStream* tables) = 0;
    virtual HRESULT FAST_SingleByteChrToUnicode(short charSet, unsigned char code, unsigned short* out) = 0;
    virtual HRESULT FAST_UnicodeToSingleByteChr(short charSet, unsigned short ch, unsigned char* out) = 0;
    virtual HRESULT MultiByteChrToUnicode(short charSet, short byteCount, unsigned char* bytes,
                                          unsigned short* out) = 0;
    virtual HRESULT UnicodeToMultiByteChr(short charSet, unsigned short ch, short capacity, short* byteCount,
                                          unsigned char* out) = 0;
    virtual HRESULT MultiByteStrToUnicode(short charSet, short reserved, unsigned short fallback,
                                          unsigned short length, unsigned char* bytes,
                                          unsigned short capacity, unsigned short* out) = 0;
    virtual HRESULT UnicodeToMultiByteStr(short charSet, short reserved, unsigned short fallback,
                                          unsigned short length, unsigned short* text,
                                          unsigned short capacity, unsigned char* out) = 0;
    virtual HRESULT UppercaseUnicodeChr(unsigned short ch, unsigned short* out) = 0;
    virtual HRESULT LowercaseUnicodeChr(unsigned short ch, unsigned short* out) = 0;
    virtual HRESULT UppercaseUnicodeStr(unsigned short length, unsigned short* text, unsigned short capacity,
                                        unsigned short* out) = 0;
    virtual HRESULT LowercaseUnicodeStr(unsigned short length, unsigned short* text, unsigned short capacity,
                                        unsigned short* out) = 0;
    virtual HRESULT UnicodeBaseChr(unsigned short ch, unsigned short* out) = 0;
    virtual HRESULT UnicodeChrAttrib(unsigned short ch, unsigned short* out) = 0;
    // Number of bytes that follow this lead byte (0, 1 or 2); not a result code.
    virtual LONG IsDBCSLeadByte(short charSet, short byte) = 0;
    // 1 or 2; not a result code.
    virtual LONG ChrSetChrSize(short charSet) = 0;

  protected:
    ~IKSCharConvert() = default;
};

class IKSDetect : public IUnknown {
  public:
    virtual HRESULT DetectChrBuffLang(unsigned char* text, short* language) = 0;
    virtual HRESULT DetectUCBuffLang(unsigned short* text, unsigned short* language) = 0;
    virtual HRESULT DetectJapaneseEncoding(IStream* stream, ULONG* encoding) = 0;
    virtual HRESULT DetectStreamType(IStream* stream, ULONG* format) = 0;
    virtual HRESULT MapLangCodeToInt(unsigned char* code, unsigned short* language) = 0;

  protected:
    ~IKSDetect() = default;
};

class IKSWordStream : public IUnknown {
  public:
    virtual HRESULT Init(KS_WORDSTREAM_INIT* init) = 0;
    // 0: a word is in the KS_WORDINFO; 1: no more words; negative: failure.
    virtual HRESULT GetNextWord() = 0;
    virtual HRESULT ChangeSettings(ULONG a, ULONG b) = 0;

  protected:
    ~IKSWordStream() = default;
};

class IKSDataItem : public IUnknown {
  public:
    virtual HRESULT Init(IKSRepository* repository, IKSCharConvert* convert, IKSDetect* detect) = 0;
    virtual HRESULT GetContentWordStream(KS_WORDSTREAM_SETTINGS* settings, KS_WORDINFO* wordInfo,
                                         IKSNotifySite* site, IKSWordStream** out) = 0;
    virtual HRESULT GetTitleWordStream(KS_WORDSTREAM_SETTINGS* settings, KS_WORDINFO* wordInfo,
                                       IKSNotifySite* site, IKSWordStream** out) = 0;
    virtual HRESULT SetGroupID(__tagVARLENDATA* value) = 0;
    virtual HRESULT SetItemID(__tagVARLENDATA* value) = 0;
    virtual HRESULT SetGroupInfo(__tagVARLENDATA* value) = 0;
    virtual HRESULT SetItemInfo(__tagVARLENDATA* value) = 0;
    virtual HRESULT GetGroupID(__tagVARLENDATA* value) = 0;
    virtual HRESULT GetItemID(__tagVARLENDATA* value) = 0;
    virtual HRESULT GetGroupInfo(__tagVARLENDATA* value) = 0;
    virtual HRESULT GetItemInfo(__tagVARLENDATA* value) = 0;
    virtual HRESULT DetectFormat(IStream* stream, ULONG* format) = 0;
    virtual HRESULT GetRelevance(ULONG* relevance) = 0;
    virtual HRESULT SetRelevance(ULONG relevance) = 0;
    virtual HRESULT GetCreateTime(__MIDL_IVNQITYPES_0001* time) = 0;
    virtual HRESULT SetCreateTime(__MIDL_IVNQITYPES_0001* time) = 0;
    virtual HRESULT GetUpdateTime(__MIDL_IVNQITYPES_0001* time) = 0;
    virtual HRESULT SetUpdateTime(__MIDL_IVNQITYPES_0001* time) = 0;
    virtual HRESULT GetIndexTime(__MIDL_IVNQITYPES_0001* time) = 0;
    virtual HRESULT SetIndexTime(__MIDL_IVNQITYPES_0001* time) = 0;
    virtual HRESULT GetSize(ULONG* low, ULONG* high) = 0;
    virtual HRESULT SetSize(ULONG low, ULONG high) = 0;
    virtual HRESULT GetLanguage(unsigned short* language) = 0;
    virtual HRESULT SetLanguage(unsigned short language) = 0;
    virtual HRESULT GetBaseCodePage(unsigned short* charSet) = 0;
    virtual HRESULT SetBaseCodePage(unsigned short charSet) = 0;
    virtual HRESULT GetDocumentFormat(ULONG* format) = 0;
    virtual HRESULT SetDocumentFormat(ULONG format) = 0;
    virtual HRESULT GetIndexNumber(unsigned short* number) = 0;
    virtual HRESULT SetIndexNumber(unsigned short number) = 0;
    virtual HRESULT GetItemNumber(ULONG* number) = 0;
    virtual HRESULT SetItemNumber(ULONG number) = 0;
    virtual HRESULT GetUrl(unsigned short* buffer, unsigned short* length) = 0;
    virtual HRESULT SetUrl(unsigned short* text) = 0;
    virtual HRESULT GetTitle(unsigned short* buffer, unsigned short* length) = 0;
    virtual HRESULT SetTitle(unsigned short* text) = 0;
    virtual HRESULT GetSummary(unsigned short* buffer, unsigned short* length) = 0;
    virtual HRESULT SetSummary(unsigned short* text) = 0;
    virtual HRESULT GetAuthor(unsigned short* buffer, unsigned short* length) = 0;
    virtual HRESULT SetAuthor(unsigned short* text) = 0;
    virtual HRESULT GetTopics(unsigned short* buffer, unsigned short* length) = 0;
    virtual HRESULT SetTopics(unsigned short* text) = 0;

  protected:
    ~IKSDataItem() = default;
};

class IVNQXEnumItems : public IUnknown {
  public:
    virtual HRESULT Next(ULONG count, __tagVARLENDATA** ids, __tagVARLENDATA** infos, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IVNQXEnumItems** out) = 0;

  protected:
    ~IVNQXEnumItems() = default;
};

class IVNQXEnumGroups : public IUnknown {
  public:
    virtual HRESULT Next(ULONG count, __tagVARLENDATA** ids, __tagVARLENDATA** infos, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IVNQXEnumGroups** out) = 0;

  protected:
    ~IVNQXEnumGroups() = default;
};

class IKSIndexer : public IUnknown {
  public:
    virtual HRESULT Init(IStream* mainIndex, IStream* incIndex, IKSRepository* repository, ULONG flags,
                         ULONG memory, IKSNotifySite* site, IKSCharConvert* convert) = 0;
    virtual HRESULT GetIndexID(IStream** mainID, IStream** incID) = 0;
    virtual HRESULT GetIndexAttributes(tag_INDEX_ATTRIBUTES* attributes) = 0;
    virtual HRESULT Generate(IStream* indexID, IKSMoniker** newMain, IKSMoniker** newInc) = 0;
    virtual HRESULT Squeeze(ULONG how, IKSMoniker** newIndex) = 0;
    virtual HRESULT SetIndexAttributes(tag_INDEX_ATTRIBUTES* attributes) = 0;
    virtual HRESULT EnumItem(__tagVARLENDATA* groupID, IVNQXEnumItems** items) = 0;
    virtual HRESULT AddDataItem(IKSDataItem* item) = 0;
    virtual HRESULT DeleteDataItem(IKSDataItem* item) = 0;
    virtual HRESULT MatchDataItem(IKSDataItem* item, IKSDataItem* found) = 0;
    virtual HRESULT EnumGroup(IVNQXEnumGroups** groups) = 0;
    virtual HRESULT DeleteGroup(IKSDataItem* item) = 0;
    virtual HRESULT CheckIdx(__MIDL_IKSIndexer_0002* options) = 0;
    virtual HRESULT CheckIdxEx(IStream* mainIndex, IStream* incIndex, IKSNotifySite* site,
                               __MIDL_IKSIndexer_0002* options) = 0;
    virtual HRESULT CheckSqueeze(IStream* index, __MIDL_IKSIndexer_0002* options) = 0;
    virtual HRESULT CheckSqueezeEx(IStream* a, IStream* b, IStream* c, IKSNotifySite* site,
                                   __MIDL_IKSIndexer_0002* options) = 0;
    virtual HRESULT CheckMerge(IStream* index, __MIDL_IKSIndexer_0002* options) = 0;
    virtual HRESULT CheckMergeEx(IStream* a, IStream* b, IStream* c, IKSNotifySite* site,
                                 __MIDL_IKSIndexer_0002* options) = 0;
    virtual HRESULT RepairIdx(__MIDL_IKSIndexer_0001* options) = 0;
    virtual HRESULT RepairIdxEx(IStream* index, IKSNotifySite* site, __MIDL_IKSIndexer_0001* options) = 0;

  protected:
    ~IKSIndexer() = default;
};

// Language strings for query parsing.
class IKSLangCodes : public IUnknown {
  public:
    virtual HRESULT GetString(ULONG number, void** handle, unsigned short** text) = 0;
    virtual HRESULT FreeString(void* handle) = 0;
    virtual HRESULT UnlockString(void* handle) = 0;
    virtual HRESULT LockString(void* handle, unsigned short** text) = 0;

  protected:
    ~IKSLangCodes() = default;
};

class IKSSyntax : public IUnknown {
  public:
    virtual HRESULT InitContext(IKSLangCodes* codes, void** context) = 0;
    virtual HRESULT CloseContext(void* context) = 0;
    virtual HRESULT Parse(unsigned short* text, void** context, ULONG* a, ULONG b, ULONG c, void* d,
                          void* e) = 0;

  protected:
    ~IKSSyntax() = default;
};

class IKSQuery : public IUnknown {
  public:
    virtual HRESULT AddContent(unsigned short* text, unsigned short length) = 0;
    virtual HRESULT ClearContent() = 0;
    virtual HRESULT CloseContext(void* context) = 0;
    virtual HRESULT GetNextContent(LONG length, LONG* got, unsigned short* text, unsigned short* weight) = 0;
    virtual HRESULT GetTitle(LONG length, LONG* got, unsigned short* text) = 0;
    virtual HRESULT GetQueryInfo(LONG* info) = 0;
    virtual HRESULT Init(IKSCharConvert* convert, IKSNotifySite* site) = 0;
    virtual HRESULT InitContext(IKSLangCodes* codes, void** context) = 0;
    virtual HRESULT RewindContent() = 0;
    virtual HRESULT SetLanguage(IKSLangCodes* codes) = 0;
    virtual HRESULT SetTitle(unsigned short* title) = 0;

  protected:
    ~IKSQuery() = default;
};

// Hit enumerator.
class IEnumKSDataItem : public IUnknown {
  public:
    virtual HRESULT Next(ULONG count, IKSDataItem** items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumKSDataItem** out) = 0;

  protected:
    ~IEnumKSDataItem() = default;
};

class IKSRetrieve : public IUnknown {
  public:
    virtual HRESULT Init(IKSRepository* repository, ULONG flags, IKSNotifySite* site) = 0;
    virtual HRESULT GetIndexID(IStream* mainIndex, IStream* incIndex, IStream** id) = 0;
    virtual HRESULT GetIndexAttributes(IStream* mainIndex, IStream* incIndex,
                                       tag_INDEX_ATTRIBUTES* attributes) = 0;
    virtual HRESULT EnumHits(IStream* mainIndex, IStream* incIndex, IKSQuery* query,
                             IEnumKSDataItem* scanList, ULONG* hitCount, IEnumKSDataItem** hits) = 0;

  protected:
    ~IKSRetrieve() = default;
};

class IKSEnumWordList : public IUnknown {
  public:
    virtual HRESULT Init(IStream* index, ULONG* count, ULONG flags, IKSNotifySite* site) = 0;
    virtual HRESULT Next(ULONG count, KS_ENUMWORDLIST_INFO** infos, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IKSEnumWordList** out) = 0;

  protected:
    ~IKSEnumWordList() = default;
};
