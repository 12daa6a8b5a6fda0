// CKSRetrieve: index identity, attributes and EnumHits in index and scan mode.
#include "search/retrieve/retrieve_object.h"

#include "search/io/buffio.h"
#include "search/retrieve/hit_enum.h"

#include <string>
#include <vector>

namespace {

// Answers a host's questions about an index and opens enumerators over a query's hits. Init stores
// the repository and site that EnumHits relies on, while the identity and attribute calls need
// only the streams. EnumHits builds an IndexesContext when it gets an index stream; otherwise
// ScanHits turns the query into text, parses it and wraps the table in a ScanContext. Both kinds
// of enumerator leave with one reference for the caller.
constexpr ULONG kAttributeBuffer = 10240;
constexpr HRESULT kNoStreams = static_cast<HRESULT>(0x0000F035);
constexpr HRESULT kEnumNull = KSFailure(KS_COMP_INDEX, 0x3A);     // 0x8004F03A
constexpr HRESULT kEnumNothing = KSFailure(KS_COMP_INDEX, 0x36);  // 0x8004F036
constexpr HRESULT kEnumMemory = KSFailure(KS_COMP_INDEX, 0x00);   // 0x8004F000

// The site of a host that gives none: every status is accepted. It outlives every enumerator handed
// out. (The indexer's own do-nothing site cannot be shared: its header's list types clash with
// retrieval's.)
class QuietSite final : public IKSNotifySite {
  public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return KS_E_NOINTERFACE;
    }
    // The count is constant because the one instance is static: Release must never destroy it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT UpdateStatus(ULONG, ULONG_PTR, ULONG_PTR) override { return 0; }
    HRESULT MakeLogEntry(ULONG, ULONG, ULONG, ULONG) override { return 0; }
};

IKSNotifySite* DoNothingSite()
{
    static QuietSite site;
    return &site;
}

// A buffered handle over a stream, ended on every path.
struct Buffered {
    BUFFIO_TAG* handle = nullptr;
    ~Buffered()
    {
        // The handle is still null when the stream was absent, and then there is nothing to end.
        if (handle != nullptr) BuffIOCleanup(handle, 2);
    }
};

std::u16string Text(std::vector<unsigned short> buffer)
{
    std::u16string out(buffer.begin(), buffer.end());
    // The buffers are allocated with spare zero units, so the text ends at the first zero and not
    // at the buffer's size.
    if (auto end = out.find(u'\0'); end != std::u16string::npos) out.resize(end);
    return out;
}

}  // namespace

CKSRetrieve::~CKSRetrieve()
{
    CleanupIdxIR(m_ir);
}

HRESULT CKSRetrieve::Init(IKSRepository* repository, ULONG flags, IKSNotifySite* site)
{
    m_repository.Reset();
    m_site.Reset();
    if (repository == nullptr) return KS_E_INVALIDARG;
    m_repository = ksift::ComPtr<IKSRepository>::Share(repository);
    // m_site is never null after a successful Init, which lets ScanHits call it without a check.
    m_site = ksift::ComPtr<IKSNotifySite>::Share(site != nullptr ? site : DoNothingSite());
    m_flags = flags;
    // The reader state is created once and survives a repeated Init; only the destructor gives it
    // up.
    if (m_ir == nullptr && FAILED(InitIdxIR(&m_ir))) return KS_E_OUTOFMEMORY;
    return 0;
}

HRESULT CKSRetrieve::GetIndexID(IStream* mainIndex, IStream* incIndex, IStream** id)
{
    IStream* stream = mainIndex != nullptr ? mainIndex : incIndex;
    if (stream == nullptr) return kNoStreams;
    if (id == nullptr) return KS_E_INVALIDARG;
    Buffered reader;
    if (const HRESULT hr = BuffIOInit(stream, kAttributeBuffer, &reader.handle); FAILED(hr)) return hr;
    return GetIdxID(reader.handle, id);
}

HRESULT CKSRetrieve::GetIndexAttributes(IStream* mainIndex, IStream* incIndex, tag_INDEX_ATTRIBUTES* attributes)
{
    if (mainIndex == nullptr && incIndex == nullptr) return 0;
    // Created here as well, so attributes can be read without a prior Init.
    if (m_ir == nullptr && FAILED(InitIdxIR(&m_ir))) return KS_E_OUTOFMEMORY;
    Buffered main;
    Buffered inc;
    if (mainIndex != nullptr) {
        if (const HRESULT hr = BuffIOInit(mainIndex, kAttributeBuffer, &main.handle); FAILED(hr)) return hr;
    }
    if (incIndex != nullptr) {
        if (const HRESULT hr = BuffIOInit(incIndex, kAttributeBuffer, &inc.handle); FAILED(hr)) return hr;
    }
    const HRESULT hr = GetIdxAttrib(m_ir, main.handle != nullptr ? main.handle : inc.handle, attributes);
    // Success codes other than 0 are flattened to 0.
    return FAILED(hr) ? hr : 0;
}

HRESULT CKSRetrieve::EnumHits(IStream* mainIndex, IStream* incIndex, IKSQuery* query, IEnumKSDataItem* scanList,
                              ULONG* count, IEnumKSDataItem** hits)
{
    if (hits == nullptr || query == nullptr) return kEnumNull;
    *hits = nullptr;
    if (!m_repository) return KS_E_INVALIDARG;
    if (mainIndex == nullptr && incIndex == nullptr) return ScanHits(query, scanList, hits);

    auto* raw = new (std::nothrow) IndexesContext(m_repository.Get(), m_site.Get());
    if (raw == nullptr) return kEnumMemory;
    // This is the reference that Adopt takes over: failed returns below drop it, and Detach passes
    // it to the caller.
    raw->AddRef();
    auto context = ksift::ComPtr<IndexesContext>::Adopt(raw);
    if (const HRESULT hr = context->Init(mainIndex, incIndex, m_flags, &m_directories, &m_tables, &m_records);
        FAILED(hr))
        return hr;
    if (const HRESULT hr = context->SetSearch(query, m_repository.Get()); FAILED(hr)) return hr;
    ULONG total = 0;
    // The count is a by-product: if it cannot be had, *count stays as it was and the enumerator is
    // still returned.
    if (count != nullptr && context->GetHitCount(&total) == 0) *count = total;
    *hits = context.Detach();
    return 0;
}

HRESULT CKSRetrieve::ScanHits(IKSQuery* query, IEnumKSDataItem* scanList, IEnumKSDataItem** hits)
{
    ksift::ComPtr<IKSSyntax> syntax;
    if (FAILED(query->QueryInterface(IID_IKSSyntax, reinterpret_cast<void**>(syntax.Put())))) return kEnumNothing;
    query->RewindContent();
    LONG length = 0;
    LONG titleLength = 0;
    // A call with size 0 only asks for the length. Lengths are in bytes, two to a unit, so 2 or
    // less means no text beyond a terminator.
    if (const HRESULT hr = query->GetNextContent(0, &length, nullptr, nullptr); FAILED(hr)) return hr;
    query->GetTitle(0, &titleLength, nullptr);
    std::u16string text;
    if (length > 2 || titleLength > 2) {
        if (titleLength > 2) {
            // One unit more than the length needs, zeroed, so the text is terminated in any case:
            // 12 bytes give 7 units.
            std::vector<unsigned short> title(static_cast<std::size_t>(titleLength) / 2 + 1, 0);
            if (const HRESULT hr = query->GetTitle(titleLength, &titleLength, title.data()); FAILED(hr)) return hr;
            text = u"(/titlestream " + Text(std::move(title)) + u") ";
        }
        if (length > 2) {
            std::vector<unsigned short> content(static_cast<std::size_t>(length) / 2 + 1, 0);
            unsigned short weight = 0;
            if (const HRESULT hr = query->GetNextContent(length, &length, content.data(), &weight); FAILED(hr))
                return hr;
            text += Text(std::move(content));
        }
    }
    void* context = nullptr;
    if (const HRESULT hr = syntax->InitContext(nullptr, &context); FAILED(hr)) return hr;
    m_site->UpdateStatus(1, 0, 0);
    void* parsed = nullptr;
    HRESULT hr = syntax->Parse(reinterpret_cast<unsigned short*>(text.data()), &parsed, nullptr, 0, 0, context,
                               nullptr);
    // Closed before the parse result is looked at, so a failed parse does not leave the context
    // open.
    syntax->CloseContext(context);
    ParseTablePtr table(static_cast<table_deftag*>(parsed));
    if (hr == 0) hr = m_site->UpdateStatus(1, 0, 0);
    if (FAILED(hr)) return hr;
    if (!table) return kEnumNothing;
    // Tested only after parsing, so a query with a syntax error reports that error even without a
    // scan list.
    if (scanList == nullptr) return kEnumNothing;
    auto* scan = new (std::nothrow) ScanContext(table.get(), m_repository.Get(), scanList, m_site.Get(), 0);
    if (scan == nullptr) return kEnumMemory;
    // The table is let go only once the scan exists; if the allocation fails, ParseTablePtr still
    // frees it.
    table.release();
    scan->AddRef();
    *hits = scan;
    return 0;
}
