// CVNKSDataItem: the engine's record of one document (IKSDataItem). It holds the host's identifiers
// and opaque infos of the document and its group, its descriptive properties, and makes the word
// streams of its title and content from the bytes the host repository gives for it. The item owns
// no document bytes: each word-stream request fetches them anew. One thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/base/vn_unknown.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A host byte string the item holds, or none. Up to kInline bytes are kept in place: a page of hits
// makes an item per hit, and its IDs and infos are short.
class HeldBytes {
  public:
    // Holds a copy of the `size` bytes at `data` (null when 0). False without memory: nothing is
    // then held.
    bool Assign(const std::uint8_t* data, std::size_t size);
    explicit operator bool() const { return m_held; }
    const std::uint8_t* Data() const { return m_heap ? m_heap.get() : m_inline.data(); }
    std::size_t Size() const { return m_size; }

  private:
    static constexpr std::size_t kInline = 48;
    std::array<std::uint8_t, kInline> m_inline;
    std::unique_ptr<std::uint8_t[]> m_heap;  // for longer strings
    std::size_t m_size = 0;
    bool m_held = false;
};

class CVNKSDataItem final : public VNObject<IKSDataItem> {
  public:
    explicit CVNKSDataItem(IUnknown* outer) : VNObject(outer) {}

    // A new item under `outer` (count 0) for CVNClassFactory; null when no memory.
    static IVNUnknown* Create(IUnknown* outer);

    // Holds `repository` (required: else 0x8000F03A) and, when given, `convert` and `detect`; makes
    // its own detector when none is held (0x8000F000 when that fails). May be called again.
    HRESULT Init(IKSRepository* repository, IKSCharConvert* convert, IKSDetect* detect) override;

    // The content's word stream in *out (one reference for the caller). 0 with a stream; 0 with
    // none when the document has no text (the host gave nothing, or its format has no reader);
    // 0x8004F0AB before Init; 0x8000F03A for null arguments; otherwise the failure that kept the
    // words from being read (the host's, detection's, the compound reader's or the word stream's),
    // so that the caller never takes a document whose words were lost for an empty one.
    HRESULT GetContentWordStream(KS_WORDSTREAM_SETTINGS* settings, KS_WORDINFO* wordInfo, IKSNotifySite* site,
                                 IKSWordStream** out) override;
    // The title's word stream in *out. 0 with a stream; 1 without (the host has no title, or its
    // format has no reader); 0x8004F0AB, 0x8000F03A as above; the host's or the stream's failure.
    HRESULT GetTitleWordStream(KS_WORDSTREAM_SETTINGS* settings, KS_WORDINFO* wordInfo, IKSNotifySite* site,
                               IKSWordStream** out) override;

    // Identifiers: a null record, length 0 or null data give 0x8000F03A (the old value kept).
    HRESULT SetGroupID(__tagVARLENDATA* value) override;
    HRESULT SetItemID(__tagVARLENDATA* value) override;
    // Infos: as the identifiers, except that length 0 with null data stores an empty value.
    HRESULT SetGroupInfo(__tagVARLENDATA* value) override;
    HRESULT SetItemInfo(__tagVARLENDATA* value) override;
    // value->length in: capacity of value->data; out: the stored length. 0 with the bytes copied; 1
    // when nothing was copied (no data, too small, or nothing stored); 0x8000F03A for a null record;
    // 0x8004F0AB before Init.
    HRESULT GetGroupID(__tagVARLENDATA* value) override;
    HRESULT GetItemID(__tagVARLENDATA* value) override;
    HRESULT GetGroupInfo(__tagVARLENDATA* value) override;
    HRESULT GetItemInfo(__tagVARLENDATA* value) override;

    // The detector's DetectStreamType; 0x8004F0AB before Init (no detector).
    HRESULT DetectFormat(IStream* stream, ULONG* format) override;

    // Scalar properties: getters answer 0x8000F03A for a null out-pointer.
    HRESULT GetRelevance(ULONG* relevance) override;
    HRESULT SetRelevance(ULONG relevance) override;
    HRESULT GetCreateTime(__MIDL_IVNQITYPES_0001* time) override;
    HRESULT SetCreateTime(__MIDL_IVNQITYPES_0001* time) override;
    HRESULT GetUpdateTime(__MIDL_IVNQITYPES_0001* time) override;
    HRESULT SetUpdateTime(__MIDL_IVNQITYPES_0001* time) override;
    HRESULT GetIndexTime(__MIDL_IVNQITYPES_0001* time) override;
    HRESULT SetIndexTime(__MIDL_IVNQITYPES_0001* time) override;
    HRESULT GetSize(ULONG* low, ULONG* high) override;
    HRESULT SetSize(ULONG low, ULONG high) override;
    HRESULT GetLanguage(unsigned short* language) override;
    HRESULT SetLanguage(unsigned short language) override;
    HRESULT GetBaseCodePage(unsigned short* charSet) override;
    HRESULT SetBaseCodePage(unsigned short charSet) override;
    HRESULT GetDocumentFormat(ULONG* format) override;
    HRESULT SetDocumentFormat(ULONG format) override;
    HRESULT GetIndexNumber(unsigned short* number) override;
    HRESULT SetIndexNumber(unsigned short number) override;
    HRESULT GetItemNumber(ULONG* number) override;
    HRESULT SetItemNumber(ULONG number) override;

    // Text getters: *length in: capacity of `buffer` in units; out: text length + 1 (0 when nothing
    // is stored). 0 with the text and terminator copied; 1 when the capacity is too small (nothing
    // copied); 0x8000F03A for a null `length`, or a null `buffer` with a non-zero capacity.
    // Setters: a null text clears; texts of 65535 units or more give 0x8000F03A; 0x8000F000 without
    // memory. An empty title, summary, author or topics reads back as not set; an empty URL as set.
    HRESULT GetUrl(unsigned short* buffer, unsigned short* length) override;
    HRESULT SetUrl(unsigned short* text) override;
    HRESULT GetTitle(unsigned short* buffer, unsigned short* length) override;
    HRESULT SetTitle(unsigned short* text) override;
    HRESULT GetSummary(unsigned short* buffer, unsigned short* length) override;
    HRESULT SetSummary(unsigned short* text) override;
    HRESULT GetAuthor(unsigned short* buffer, unsigned short* length) override;
    HRESULT SetAuthor(unsigned short* text) override;
    HRESULT GetTopics(unsigned short* buffer, unsigned short* length) override;
    HRESULT SetTopics(unsigned short* text) override;

  private:
    using Blob = HeldBytes;
    using Text = std::optional<std::u16string>;

    HRESULT GetBlob(const Blob& blob, __tagVARLENDATA* value) const;
    // A read buffered stream over the host's `stream` (whose reference is dropped), at position 0.
    HRESULT Wrap(ksift::ComPtr<IStream> stream, ksift::ComPtr<IStream>* out) const;
    // A word stream started on `stream` (at position 0) of `format`; 1 when the format has no reader.
    // Text read by the plain-text or HTML reader is read in the base code page, unless its format
    // was `detected`: then in the character set KSGuessStreamCharSet finds, the base code page
    // being the fallback.
    HRESULT StartWordStream(ULONG format, bool detected, IStream* stream, KS_WORDSTREAM_SETTINGS* settings,
                            KS_WORDINFO* wordInfo, IKSNotifySite* site, IKSWordStream** out);

    ksift::ComPtr<IKSRepository> m_repository;
    Blob m_groupID;
    Blob m_itemID;
    Blob m_groupInfo;
    Blob m_itemInfo;
    ULONG m_relevance = 0;
    ksift::ComPtr<IKSCharConvert> m_convert;
    ksift::ComPtr<IKSDetect> m_detect;
    __MIDL_IVNQITYPES_0001 m_createTime{};
    __MIDL_IVNQITYPES_0001 m_updateTime{};
    __MIDL_IVNQITYPES_0001 m_indexTime{};
    ULONG m_size[2] = {0, 0};
    unsigned short m_language = 0;
    unsigned short m_baseCodePage = 2;
    unsigned short m_indexNumber = 0;
    ULONG m_itemNumber = 0;
    ULONG m_documentFormat = 0;
    Text m_url;
    Text m_title;
    Text m_summary;
    Text m_author;
    Text m_topics;
};
