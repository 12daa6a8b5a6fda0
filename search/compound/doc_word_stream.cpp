// CKSDocWordStream: walking a compound document's storages and streams for their words.
#include "search/compound/doc_word_stream.h"

#include "search/compound/storage_on_stream.h"
#include "search/ksift.h"
#include "search/include/ks_results.h"

#include <memory>
#include <new>

namespace {

constexpr HRESULT kNotReady = KSFailure(KS_COMP_OBJECT, KS_CODE_WORD_STREAM);         // 0x8000F045
constexpr HRESULT kNoEnumerator = KSFailure(KS_COMP_OBJECT, KS_CODE_NO_SOURCE);       // 0x8000F03B
constexpr HRESULT kNestedFailed = KSFailure(KS_COMP_STORAGE, KS_CODE_NESTED_DOC);     // 0x8003F0BA
constexpr DWORD kShareExclusive = 0x10;

// Streams of these three kinds are not read one by one: the walk only records a bit here, and
// NextStream turns each bit into one pass over the root storage once the tree is exhausted.
constexpr unsigned kPendingWordProcessor = 0x2;  // a stream of format 60 was seen
constexpr unsigned kPendingSpreadsheet = 0x4;    // format 63
constexpr unsigned kPendingSlides = 0x8;         // a "PowerPoint Document" stream
constexpr ULONG kFormatProperties = 22;
constexpr ULONG kFormatCompound = 0x10000000;

// The element name handed out by the reader, freed with CoTaskMemFree.
struct NameFree {
    void operator()(OLECHAR* name) const { CoTaskMemFree(name); }
};
using Name = std::unique_ptr<OLECHAR, NameFree>;

// `name` equals the ASCII `text` (at most 40 units compared, ASCII case ignored).
bool SameName(const OLECHAR* name, const char16_t* text, bool ignoreCase)
{
    const auto fold = [ignoreCase](unsigned c) { return ignoreCase && c >= 'a' && c <= 'z' ? c - 32 : c; };
    // A name shorter than the text differs at its own terminator, so neither string is read past
    // its end: "Power" fails at index 5, where 0 meets 'P'.
    for (int i = 0; i < 40; ++i) {
        if (fold(name[i]) != fold(text[i])) return false;
        if (text[i] == 0) return true;
    }
    return true;
}

}  // namespace

HRESULT CKSDocWordStream::Init(KS_WORDSTREAM_INIT*)
{
    return KS_E_NOTSUPPORTED;
}

HRESULT CKSDocWordStream::ChangeSettings(ULONG, ULONG)
{
    return KS_OK;
}

HRESULT CKSDocWordStream::StgInit(IStorage* storage, KS_WORDSTREAM_SETTINGS* settings, KS_WORDINFO* wordInfo,
                                  IKSDataItem* item, IKSDetect* detect, IKSRepository* repository,
                                  IKSCharConvert* convert)
{
    // The converter and repository may be null. The check comes before any member is changed, so a
    // rejected call leaves an earlier walk as it was.
    if (storage == nullptr || wordInfo == nullptr || settings == nullptr || detect == nullptr || item == nullptr)
        return KS_E_INVALIDARG;
    m_pending = 0;
    m_detect = ksift::ComPtr<IKSDetect>::Share(detect);
    if (!m_item) m_item = ksift::ComPtr<IKSDataItem>::Share(item);
    for (Level& level : m_levels)
        level = Level{};
    m_root = ksift::ComPtr<IStorage>::Share(storage);
    // The root is held twice because the walk clears level 0 when it runs out of elements, while
    // StartInner still needs the storage afterwards.
    m_levels[0].storage = m_root;
    m_depth = 0;

    m_word = wordInfo;
    m_word->wordNumber = 0;
    m_settings = *settings;

    HRESULT hr = storage->EnumElements(0, nullptr, 0, m_levels[0].elements.Put());
    if (SUCCEEDED(hr) && !m_levels[0].elements) hr = kNoEnumerator;
    m_convert = ksift::ComPtr<IKSCharConvert>::Share(convert);
    m_repository = ksift::ComPtr<IKSRepository>::Share(repository);
    // With the depth at -1, NextStream cannot enter its loop and use the missing enumerator.
    if (FAILED(hr)) {
        m_depth = -1;
        m_levels[0] = Level{};
        return hr;
    }
    return NextStream();
}

HRESULT CKSDocWordStream::StartInner(ULONG format, IStream* stream)
{
    // A nested walker cannot be restarted, since its Init only returns KS_E_NOTSUPPORTED, so it is
    // replaced. A plain word stream is kept and initialised again for each later stream.
    if (m_innerNested) {
        m_inner.Reset();
        m_innerNested = false;
    }
    if (!m_inner) m_inner = ksift::ComPtr<IKSWordStream>::Adopt(CreateIKSWordStream());
    if (!m_inner) return KS_E_OUTOFMEMORY;
    // Just one of the two sources is set: the stream, or the root storage when the stream is null.
    KS_WORDSTREAM_INIT init{format,
                            2,
                            &m_settings,
                            m_word,
                            m_repository.Get(),
                            stream,
                            stream == nullptr ? m_root.Get() : nullptr,
                            m_convert.Get(),
                            m_item.Get(),
                            m_detect.Get(),
                            nullptr};
    return m_inner->Init(&init);
}

HRESULT CKSDocWordStream::NextStream()
{
    HRESULT failure = KS_OK;
    bool found = false;
    // Depth-first walk. Each open level keeps its own enumerator position, so after a sub-storage
    // ends the parent resumes at its following element. A depth of -1 means the whole tree has
    // been visited.
    while (!found && m_depth >= 0 && failure == KS_OK) {
        Level& level = m_levels[m_depth];
        STATSTG element{};
        ULONG fetched = 0;
        const HRESULT next = level.elements->Next(1, &element, &fetched);
        // Ownership is taken before any exit from the iteration, so the name is freed on every
        // continue and break below.
        const Name name(element.pwcsName);
        if (FAILED(next)) {
            failure = next;
            break;
        }
        if (next == S_FALSE || fetched == 0) {
            level = Level{};
            --m_depth;
            continue;
        }
        if (!name) continue;
        bool properties = false;
        // This test precedes the type check, so storages whose names start with a control
        // character are skipped too.
        if (name.get()[0] < 32) {
            // Only the document-properties stream, and only when asked for.
            if ((m_settings.wordOptions & 0xC) == 0 || !SameName(name.get(), u"\x05SummaryInformation", true))
                continue;
            properties = true;
        }

        if (element.type == STGTY_STORAGE) {
            // Valid indexes are 0 to 14: at depth 14 the next level would be 15, one past the
            // array.
            if (m_depth + 1 >= kMaxLevels) continue;  // deeper storages are skipped
            // The level is built aside and moved in only after both calls succeed, so m_depth
            // never points at a half-opened level.
            Level below;
            HRESULT hr = level.storage->OpenStorage(name.get(), nullptr, kShareExclusive, nullptr, 0,
                                                    below.storage.Put());
            if (SUCCEEDED(hr)) hr = below.storage->EnumElements(0, nullptr, 0, below.elements.Put());
            if (SUCCEEDED(hr) && !below.elements) hr = kNoEnumerator;
            if (FAILED(hr)) {
                failure = hr;
                break;
            }
            m_levels[++m_depth] = std::move(below);
            continue;
        }
        if (element.type != STGTY_STREAM) continue;

        if (m_innerNested) {
            m_inner.Reset();
            m_innerNested = false;
        }
        if (SameName(name.get(), u"PowerPoint Document", false)) {
            m_pending |= kPendingSlides;
            continue;
        }
        ksift::ComPtr<IStream> stream;
        HRESULT hr = level.storage->OpenStream(name.get(), nullptr, kShareExclusive, 0, stream.Put());
        if (SUCCEEDED(hr) && !stream) hr = kNoEnumerator;
        if (FAILED(hr)) {
            failure = hr;
            break;
        }
        // The properties stream gets its format directly, bypassing both detection and the
        // repository's exclusion check.
        ULONG format = kFormatProperties;
        if (!properties) {
            hr = m_item->DetectFormat(stream.Get(), &format);
            if (FAILED(hr)) {
                failure = hr;
                break;
            }
            // Only the low 24 bits are compared, so a flag above them does not hide the match:
            // 0x1000003C still gives 60.
            if ((format & 0xFFFFFF) == 60) {
                m_pending |= kPendingWordProcessor;
                continue;
            }
            if ((format & 0xFFFFFF) == 63) {
                m_pending |= kPendingSpreadsheet;
                continue;
            }
            if (m_repository && m_repository->IsStreamExcluded(stream.Get(), &format, m_item.Get()) == 1) continue;
        }

        if ((format & kFormatCompound) != 0) {
            // A compound document inside the stream: walked by a nested word stream. Nesting is
            // bounded like the storages, so hostile documents cannot exhaust the stack.
            if (m_nesting + 1 >= kMaxLevels) continue;
            ksift::ComPtr<IStorage> inside;
            hr = CreateIStorageOnIStream(stream.Get(), inside.Put());
            ksift::ComPtr<CKSDocWordStream> nested;
            if (SUCCEEDED(hr)) {
                nested = ksift::ComPtr<CKSDocWordStream>::Share(new (std::nothrow) CKSDocWordStream(nullptr));
                // Must be set before StgInit, which already walks to the first text stream and may
                // itself create a deeper walker that counts from this value.
                if (nested) nested->m_nesting = m_nesting + 1;
                // The nested walker writes to the same word record, so its words reach the caller
                // without copying.
                hr = nested ? nested->StgInit(inside.Get(), &m_settings, m_word, m_item.Get(), m_detect.Get(),
                                              m_repository.Get(), m_convert.Get())
                            : KS_E_OUTOFMEMORY;
            }
            if (FAILED(hr)) {
                // Running out of memory stays recognisable; any other cause is reported as the one
                // nested-document failure.
                failure = hr == KS_E_OUTOFMEMORY ? KS_E_OUTOFMEMORY : kNestedFailed;
                break;
            }
            if (hr == S_FALSE) continue;  // nothing of it holds text
            m_inner = ksift::ComPtr<IKSWordStream>::Share(nested.Get());
            m_innerNested = true;
            // The flag is added to the item's existing format rather than replacing it: 60 becomes
            // 0x1000003C.
            ULONG itemFormat = 0;
            m_item->GetDocumentFormat(&itemFormat);
            m_item->SetDocumentFormat(itemFormat | kFormatCompound);
            found = true;
            continue;
        }

        hr = StartInner(format, stream.Get());
        if (FAILED(hr)) {
            failure = hr;
            break;
        }
        // S_FALSE passes the FAILED test above, so it is told apart here and the walk goes on to
        // the next element.
        found = hr == KS_OK;  // 1: no reader for this stream's format
    }
    if (failure != KS_OK) return failure;
    if (found) return KS_OK;

    // The formats read from the whole storage, in this order; a format without a reader here gives
    // no words and the next one is tried.
    const std::pair<unsigned, ULONG> storageFormats[] = {
        {kPendingWordProcessor, 60}, {kPendingSpreadsheet, 63}, {kPendingSlides, 65}};
    for (const auto& [flag, format] : storageFormats) {
        if ((m_pending & flag) == 0) continue;
        // Cleared before the start, so each format is tried at most once per walk, however many
        // streams set its bit. With m_pending at 0xA, format 60 runs first and leaves 0x8; a later
        // call finds the depth at -1, skips the loop and starts 65.
        m_pending &= ~flag;
        const HRESULT hr = StartInner(format, nullptr);
        // A failure is returned as well as a success; only S_FALSE moves on to the next format.
        if (hr != S_FALSE) return hr;
    }
    return S_FALSE;
}

HRESULT CKSDocWordStream::GetNextWord()
{
    if (!m_inner || !m_item || m_word == nullptr) return kNotReady;
    for (;;) {
        HRESULT hr = m_inner->GetNextWord();
        if (hr == KS_OK) return KS_OK;
        if (hr == S_FALSE) {
            // One stream has ended; its last word (if any) goes out first.
            m_word->flags = (m_word->flags & ~KS_WORD_END) | KS_WORD_STREAM_DONE;
            // The caller's next call asks the finished stream again, and the walk advances only
            // when that answer is S_FALSE with a length of 0.
            if (m_word->length != 0) return KS_OK;
            hr = NextStream();
            if (hr == KS_OK) continue;  // read the first word of the next stream
        }
        // Reached at the end of the document and on failures from either the inner stream or
        // NextStream, so a stale word is never left in the record.
        m_word->length = 0;
        m_word->text[0] = 0;
        if (hr == S_FALSE)
            m_word->flags |= KS_WORD_END;
        else
            m_word->flags &= ~KS_WORD_END;  // a failure, not the end of the document
        return hr;
    }
}
