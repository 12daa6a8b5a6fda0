// CVNKSDataItem: properties of one document and the word streams of its title and content.
#include "search/item/data_item.h"

#include "search/compound/doc_word_stream.h"
#include "search/compound/storage_on_stream.h"
#include "search/detect/text_encoding.h"
#include "search/io/buffered_istm.h"
#include "search/ksift.h"
#include "search/words/word_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr HRESULT kNotInit = KSFailure(KS_COMP_INDEX, KS_CODE_NOT_INIT);  // 0x8004F0AB
constexpr ULONG kBufferSize = 8192;
// A format value of 253 asks for detection: both word-stream requests compare the host's format
// with it and replace it with what the detector finds in the bytes.
constexpr ULONG kFormatDetect = 253;
constexpr ULONG kFormatCompound = 0x10000000;
// The mask drops the top four bits, where the compound and unreadable flags sit, so that a bare
// format number can be compared: 0x40000043 & 0x0FFFFFFF is 67.
constexpr ULONG kFormatMask = 0x0FFFFFFF;
constexpr ULONG kFormatXml = 67;  // its reader takes the encoding from the declaration
constexpr ULONG kFormatUnreadable = 0x80000000;
constexpr std::size_t kMaxText = 65534;  // the length + 1 must fit the 16-bit length

// The checks come before Assign, so a refused value leaves the old one in place. Running out of
// memory does not: Assign has already let the old bytes go.
HRESULT SetId(HeldBytes& held, const __tagVARLENDATA* value)
{
    if (value == nullptr || value->length == 0 || value->data == nullptr) return KS_E_INVALIDARG;
    return held.Assign(value->data, value->length) ? KS_OK : KS_E_OUTOFMEMORY;
}

HRESULT SetInfo(HeldBytes& held, const __tagVARLENDATA* value)
{
    // The two tests must agree: bytes with a length, or neither. A length without data and data
    // with length 0 are both refused.
    if (value == nullptr || (value->length == 0) != (value->data == nullptr)) return KS_E_INVALIDARG;
    return held.Assign(value->data, value->length) ? KS_OK : KS_E_OUTOFMEMORY;
}

// Works as a two-step call. For a held "abc", a capacity of 3 gives 1 with *length set to 4 and
// the buffer untouched; a second call with 4 copies three units and the terminator. A text that is
// not set gives 0 with *length 0, while a held empty text needs 1 unit, so the caller can tell
// them apart.
HRESULT GetText(const std::optional<std::u16string>& text, unsigned short* buffer, unsigned short* length)
{
    if (length == nullptr || (buffer == nullptr && *length != 0)) return KS_E_INVALIDARG;
    // The capacity must be read first, because *length is both input and output and is overwritten
    // below.
    const unsigned short capacity = *length;
    if (!text) {
        *length = 0;
        // Only where there is room for it (a buffer of capacity 0 has none).
        if (buffer != nullptr && capacity > 0) buffer[0] = 0;
        return KS_OK;
    }
    // SetText admits at most 65534 units, so the sum is at most 65535 and the cast loses nothing.
    const auto needed = static_cast<unsigned short>(text->size() + 1);
    *length = needed;
    if (capacity < needed || buffer == nullptr) return KS_RESERVATION;
    std::copy(text->begin(), text->end(), buffer);
    buffer[text->size()] = 0;
    return KS_OK;
}

HRESULT SetText(std::optional<std::u16string>& held, const unsigned short* text, bool keepEmpty)
{
    // The old text goes first, so it is lost even when the new one is refused as too long or
    // cannot be allocated.
    held.reset();
    if (text == nullptr) return KS_OK;
    std::size_t n = 0;
    while (text[n] != 0) {
        // Stops after 65535 units without a terminator, so an unterminated text is not scanned
        // without limit.
        if (++n > kMaxText) return KS_E_INVALIDARG;
    }
    if (n == 0 && !keepEmpty) return KS_OK;
    try {
        held.emplace(reinterpret_cast<const char16_t*>(text), n);
    } catch (const std::bad_alloc&) {
        // The exception is turned into a result code here so that it does not cross the COM-style
        // interface.
        return KS_E_OUTOFMEMORY;
    }
    return KS_OK;
}

template <class T>
HRESULT Get(const T& value, T* out)
{
    if (out == nullptr) return KS_E_INVALIDARG;
    *out = value;
    return KS_OK;
}

}  // namespace

// Everything is cleared before the copy, so a failed allocation leaves the object holding nothing.
// `data` must therefore not point into the bytes already held: a heap block is freed before it
// would be read. A size of 48 still fits in place; 49 goes to the heap.
bool HeldBytes::Assign(const std::uint8_t* data, std::size_t size)
{
    m_held = false;
    m_size = 0;
    m_heap.reset();
    if (size > kInline) {
        m_heap.reset(new (std::nothrow) std::uint8_t[size]);
        if (!m_heap) return false;
    }
    // The size test keeps a null `data` away from memcpy when an empty value is stored.
    if (size != 0) std::memcpy(m_heap ? m_heap.get() : m_inline.data(), data, size);
    m_size = size;
    // Held is a separate flag because size 0 is a valid held value, as for an empty info, and
    // differs from having none.
    m_held = true;
    return true;
}

IVNUnknown* CVNKSDataItem::Create(IUnknown* outer)
{
    return new (std::nothrow) CVNKSDataItem(outer);
}

// A null `convert` or `detect` in a repeated call keeps the one held from before; the repository
// is replaced each time.
HRESULT CVNKSDataItem::Init(IKSRepository* repository, IKSCharConvert* convert, IKSDetect* detect)
{
    if (repository == nullptr) return KS_E_INVALIDARG;
    m_repository = ksift::ComPtr<IKSRepository>::Share(repository);
    if (convert != nullptr) m_convert = ksift::ComPtr<IKSCharConvert>::Share(convert);
    if (detect != nullptr) m_detect = ksift::ComPtr<IKSDetect>::Share(detect);
    // The factory hands over one reference for the caller, so it is adopted; the caller's own
    // objects above are shared instead.
    if (!m_detect) m_detect = ksift::ComPtr<IKSDetect>::Adopt(CreateIKSDetect());
    return m_detect ? KS_OK : KS_E_OUTOFMEMORY;
}

// Our reference to the host's stream ends when this call returns, so the wrapper has to keep the
// stream alive itself. On failure *out is not touched.
HRESULT CVNKSDataItem::Wrap(ksift::ComPtr<IStream> stream, ksift::ComPtr<IStream>* out) const
{
    auto wrapper = ksift::ComPtr<CKS_BufferedIStm>::Adopt(new (std::nothrow) CKS_BufferedIStm);
    if (!wrapper) return KS_E_OUTOFMEMORY;
    const HRESULT hr = wrapper->Init(stream.Get(), kBufferSize);
    if (FAILED(hr)) return hr;
    *out = ksift::ComPtr<IStream>::Share(wrapper.Get());
    return KS_OK;
}

HRESULT CVNKSDataItem::StartWordStream(ULONG format, bool detected, IStream* stream,
                                       KS_WORDSTREAM_SETTINGS* settings, KS_WORDINFO* wordInfo,
                                       IKSNotifySite* site, IKSWordStream** out)
{
    // Where the format was found from the bytes, so is a text's character set: a byte-order mark or
    // UTF-8 wins over the single-byte base code page.
    unsigned short charSet = m_baseCodePage;
    // The guess is made only for a detected format that is readable and is not XML, compared
    // without the flag bits. In the other cases the base code page stands.
    if (detected && (format & kFormatUnreadable) == 0 && (format & kFormatMask) != kFormatXml) {
        short found = 0;
        if (const HRESULT hr = KSGuessStreamCharSet(stream, static_cast<short>(m_baseCodePage), &found);
            FAILED(hr))
            return hr;
        charSet = static_cast<unsigned short>(found);
    }
    auto words = ksift::ComPtr<IKSWordStream>::Adopt(CreateIKSWordStream());
    if (!words) return KS_E_OUTOFMEMORY;
    // The record is filled by position, so this list must follow the order of the fields of
    // KS_WORDSTREAM_INIT.
    KS_WORDSTREAM_INIT init{format,           charSet,         settings, wordInfo, m_repository.Get(),
                            stream,           nullptr,         m_convert.Get(),    this,
                            m_detect.Get(),   site};
    const HRESULT hr = words->Init(&init);
    // 1: the format has no reader; a stream that would answer every call with a failure is not
    // handed out.
    if (FAILED(hr) || hr == KS_RESERVATION) return hr;
    *out = words.Detach();
    return hr;
}

// Asks the host for a storage, a stream or neither, settles the format, then takes one of two
// ways: a storage goes to the compound reader, a plain stream to StartWordStream. When neither is
// there, *out stays null and the result is 0. `site` reaches only the plain-stream reader.
HRESULT CVNKSDataItem::GetContentWordStream(KS_WORDSTREAM_SETTINGS* settings, KS_WORDINFO* wordInfo,
                                            IKSNotifySite* site, IKSWordStream** out)
{
    if (!m_repository) return kNotInit;
    if (settings == nullptr || wordInfo == nullptr || out == nullptr) return KS_E_INVALIDARG;
    *out = nullptr;
    ksift::ComPtr<IStorage> storage;
    ksift::ComPtr<IStream> hostStream;
    // The repository receives m_documentFormat itself, so what it writes there becomes the item's
    // document format.
    HRESULT hr = m_repository->GetContentStream(this, &m_documentFormat, storage.Put(), hostStream.Put());
    // A content the host cannot give is not an empty content.
    if (FAILED(hr)) return hr;

    ksift::ComPtr<IStream> wrapper;
    if (hostStream) {
        hr = Wrap(std::move(hostStream), &wrapper);
        if (FAILED(hr)) return hr;
    }
    // Must be noted before detection overwrites the format, since StartWordStream guesses the
    // character set only for a format found from the bytes.
    const bool detected = m_documentFormat == kFormatDetect && wrapper;
    if (detected) {
        hr = m_detect->DetectStreamType(wrapper.Get(), &m_documentFormat);
        if (FAILED(hr)) return hr;
    }
    // Only the compound flag is kept: 0x10000005 becomes 0x10000000, and GetDocumentFormat then
    // reports that value.
    if ((m_documentFormat & kFormatCompound) != 0) SetDocumentFormat(kFormatCompound);
    // Detection may have moved the stream, and both the compound reader and the word reader are to
    // start at position 0.
    if (wrapper) {
        hr = wrapper->Seek(0, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) return hr;
    }
    // A storage given by the host takes precedence; one is built over the stream only when the
    // host gave none.
    if (!storage && (m_documentFormat & kFormatCompound) != 0 && wrapper) {
        hr = CreateIStorageOnIStream(wrapper.Get(), storage.Put());
        if (FAILED(hr)) return hr;
        wrapper.Reset();
    }

    if (storage) {
        // Engine objects start with count 0: the first reference is ours.
        auto document = ksift::ComPtr<CKSDocWordStream>::Share(new (std::nothrow) CKSDocWordStream(nullptr));
        if (!document) return KS_E_OUTOFMEMORY;
        hr = document->StgInit(storage.Get(), settings, wordInfo, this, m_detect.Get(), m_repository.Get(),
                               m_convert.Get());
        if (FAILED(hr)) return hr;
        if (hr == KS_RESERVATION) return KS_OK;  // no stream of the document holds text
        *out = document.Detach();
        return KS_OK;
    }
    // A result of 1, no reader for the format, is not a failure here: *out is still null and the
    // answer becomes 0. GetTitleWordStream passes the same 1 on to its caller.
    if (wrapper) {
        hr = StartWordStream(m_documentFormat, detected, wrapper.Get(), settings, wordInfo, site, out);
        if (FAILED(hr)) return hr;
    }
    return KS_OK;
}

// Follows the plain-stream way of GetContentWordStream, but keeps the format in a local variable,
// so reading a title never changes the document format. There is no compound branch here.
HRESULT CVNKSDataItem::GetTitleWordStream(KS_WORDSTREAM_SETTINGS* settings, KS_WORDINFO* wordInfo,
                                          IKSNotifySite* site, IKSWordStream** out)
{
    if (!m_repository) return kNotInit;
    if (settings == nullptr || wordInfo == nullptr || out == nullptr) return KS_E_INVALIDARG;
    *out = nullptr;
    ULONG titleFormat = 0;
    ksift::ComPtr<IStream> hostStream;
    HRESULT hr = m_repository->GetTitleStream(this, &titleFormat, hostStream.Put());
    if (FAILED(hr) || hr == KS_RESERVATION) return hr;  // a stream given with 1 is released
    if (!hostStream) return hr;

    ksift::ComPtr<IStream> wrapper;
    hr = Wrap(std::move(hostStream), &wrapper);
    if (FAILED(hr)) return hr;
    const bool detected = titleFormat == kFormatDetect;
    if (detected) {
        hr = DetectFormat(wrapper.Get(), &titleFormat);
        if (FAILED(hr)) return hr;
    }
    // Detection reads from the same stream, so it is wound back before the words are read.
    hr = wrapper->Seek(0, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    return StartWordStream(titleFormat, detected, wrapper.Get(), settings, wordInfo, site, out);
}

HRESULT CVNKSDataItem::SetGroupID(__tagVARLENDATA* value)
{
    return SetId(m_groupID, value);
}
HRESULT CVNKSDataItem::SetItemID(__tagVARLENDATA* value)
{
    return SetId(m_itemID, value);
}
HRESULT CVNKSDataItem::SetGroupInfo(__tagVARLENDATA* value)
{
    return SetInfo(m_groupInfo, value);
}
HRESULT CVNKSDataItem::SetItemInfo(__tagVARLENDATA* value)
{
    return SetInfo(m_itemInfo, value);
}

// All four blob getters end here. For a 20-byte identifier, a capacity of 16 copies nothing, sets
// the length to 20 and gives 1; a second call with 20 copies the bytes. A held empty info gives 0
// with length 0 if a data pointer is passed, while a value never set gives 1.
HRESULT CVNKSDataItem::GetBlob(const Blob& blob, __tagVARLENDATA* value) const
{
    if (value == nullptr) return KS_E_INVALIDARG;
    if (!m_repository) return kNotInit;
    const auto stored = static_cast<std::uint16_t>(blob ? blob.Size() : 0);
    HRESULT hr = KS_RESERVATION;
    if (value->data != nullptr && value->length >= stored && blob) {
        if (stored != 0) std::memcpy(value->data, blob.Data(), stored);
        hr = KS_OK;
    }
    // Written last, because the capacity test above still needs the caller's value.
    value->length = stored;
    return hr;
}

HRESULT CVNKSDataItem::GetGroupID(__tagVARLENDATA* value)
{
    return GetBlob(m_groupID, value);
}
HRESULT CVNKSDataItem::GetItemID(__tagVARLENDATA* value)
{
    return GetBlob(m_itemID, value);
}
HRESULT CVNKSDataItem::GetGroupInfo(__tagVARLENDATA* value)
{
    return GetBlob(m_groupInfo, value);
}
HRESULT CVNKSDataItem::GetItemInfo(__tagVARLENDATA* value)
{
    return GetBlob(m_itemInfo, value);
}

HRESULT CVNKSDataItem::DetectFormat(IStream* stream, ULONG* format)
{
    if (!m_detect) return kNotInit;
    return m_detect->DetectStreamType(stream, format);
}

HRESULT CVNKSDataItem::GetRelevance(ULONG* relevance)
{
    return Get(m_relevance, relevance);
}
HRESULT CVNKSDataItem::SetRelevance(ULONG relevance)
{
    m_relevance = relevance;
    return KS_OK;
}

HRESULT CVNKSDataItem::GetCreateTime(__MIDL_IVNQITYPES_0001* time)
{
    return Get(m_createTime, time);
}
HRESULT CVNKSDataItem::SetCreateTime(__MIDL_IVNQITYPES_0001* time)
{
    if (time == nullptr) return KS_E_INVALIDARG;
    m_createTime = *time;
    return KS_OK;
}
HRESULT CVNKSDataItem::GetUpdateTime(__MIDL_IVNQITYPES_0001* time)
{
    return Get(m_updateTime, time);
}
HRESULT CVNKSDataItem::SetUpdateTime(__MIDL_IVNQITYPES_0001* time)
{
    if (time == nullptr) return KS_E_INVALIDARG;
    m_updateTime = *time;
    return KS_OK;
}
HRESULT CVNKSDataItem::GetIndexTime(__MIDL_IVNQITYPES_0001* time)
{
    return Get(m_indexTime, time);
}
HRESULT CVNKSDataItem::SetIndexTime(__MIDL_IVNQITYPES_0001* time)
{
    if (time == nullptr) return KS_E_INVALIDARG;
    m_indexTime = *time;
    return KS_OK;
}

HRESULT CVNKSDataItem::GetSize(ULONG* low, ULONG* high)
{
    // Both pointers are checked before either is written, so a refused call changes nothing.
    if (low == nullptr || high == nullptr) return KS_E_INVALIDARG;
    *low = m_size[0];
    *high = m_size[1];
    return KS_OK;
}
HRESULT CVNKSDataItem::SetSize(ULONG low, ULONG high)
{
    m_size[0] = low;
    m_size[1] = high;
    return KS_OK;
}

HRESULT CVNKSDataItem::GetLanguage(unsigned short* language)
{
    return Get(m_language, language);
}
HRESULT CVNKSDataItem::SetLanguage(unsigned short language)
{
    m_language = language;
    return KS_OK;
}
HRESULT CVNKSDataItem::GetBaseCodePage(unsigned short* charSet)
{
    return Get(m_baseCodePage, charSet);
}
HRESULT CVNKSDataItem::SetBaseCodePage(unsigned short charSet)
{
    // StartWordStream uses this as the character set of text whose format was not detected, and as
    // the fallback for the guess otherwise.
    m_baseCodePage = charSet;
    return KS_OK;
}
HRESULT CVNKSDataItem::GetDocumentFormat(ULONG* format)
{
    return Get(m_documentFormat, format);
}
HRESULT CVNKSDataItem::SetDocumentFormat(ULONG format)
{
    // The value is only a starting point: GetContentWordStream hands this field to the repository
    // and may replace it with a detected or compound format.
    m_documentFormat = format;
    return KS_OK;
}
HRESULT CVNKSDataItem::GetIndexNumber(unsigned short* number)
{
    return Get(m_indexNumber, number);
}
HRESULT CVNKSDataItem::SetIndexNumber(unsigned short number)
{
    m_indexNumber = number;
    return KS_OK;
}
HRESULT CVNKSDataItem::GetItemNumber(ULONG* number)
{
    return Get(m_itemNumber, number);
}
HRESULT CVNKSDataItem::SetItemNumber(ULONG number)
{
    m_itemNumber = number;
    return KS_OK;
}

HRESULT CVNKSDataItem::GetUrl(unsigned short* buffer, unsigned short* length)
{
    return GetText(m_url, buffer, length);
}
HRESULT CVNKSDataItem::SetUrl(unsigned short* text)
{
    // With `true` an empty URL is held, so GetUrl asks for 1 unit; an empty title is dropped and
    // GetTitle reports length 0.
    return SetText(m_url, text, true);
}
HRESULT CVNKSDataItem::GetTitle(unsigned short* buffer, unsigned short* length)
{
    return GetText(m_title, buffer, length);
}
HRESULT CVNKSDataItem::SetTitle(unsigned short* text)
{
    return SetText(m_title, text, false);
}
HRESULT CVNKSDataItem::GetSummary(unsigned short* buffer, unsigned short* length)
{
    return GetText(m_summary, buffer, length);
}
HRESULT CVNKSDataItem::SetSummary(unsigned short* text)
{
    return SetText(m_summary, text, false);
}
HRESULT CVNKSDataItem::GetAuthor(unsigned short* buffer, unsigned short* length)
{
    return GetText(m_author, buffer, length);
}
HRESULT CVNKSDataItem::SetAuthor(unsigned short* text)
{
    return SetText(m_author, text, false);
}
HRESULT CVNKSDataItem::GetTopics(unsigned short* buffer, unsigned short* length)
{
    return GetText(m_topics, buffer, length);
}
HRESULT CVNKSDataItem::SetTopics(unsigned short* text)
{
    return SetText(m_topics, text, false);
}
