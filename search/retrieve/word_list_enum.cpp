// CEnumKSWordList: the word list of an index, one record at a time.
#include "search/retrieve/word_list_enum.h"

#include "search/index/index_io.h"
#include "search/index/index_reader.h"

namespace {

constexpr HRESULT kNoMemory = KSFailure(KS_COMP_INDEX, 0x3E);     // 0x8004F03E
constexpr HRESULT kBadInfo = KSFailure(KS_COMP_INDEX, 0x50);      // 0x8004F050
constexpr HRESULT kNoWordList = KSFailure(KS_COMP_INDEX, 0x4A);   // 0x8004F04A
constexpr HRESULT kListEnd = KSFailure(KS_COMP_INDEX, 0x4B);      // 0x8004F04B
constexpr HRESULT kBadRecord = KSFailure(KS_COMP_INDEX, 0x60);    // 0x8004F060
constexpr std::uint32_t kFormatLevel = 2;

}  // namespace

CEnumKSWordList::~CEnumKSWordList()
{
    Close();
}

void CEnumKSWordList::Close()
{
    if (m_reader != nullptr) BuffIOCleanup(m_reader, 2);
    // Cleared so that Close can run again, as it does when the destructor follows a failed Init.
    m_reader = nullptr;
    m_record.reset();
}

HRESULT CEnumKSWordList::Init(IStream* index, ULONG*, ULONG, IKSNotifySite* site)
{
    m_site = ksift::ComPtr<IKSNotifySite>::Share(site);
    // Closing comes before any check, so a repeated Init releases the former reader, and a failed
    // one leaves no record for Next to read.
    Close();
    if (index == nullptr) return KS_E_INVALIDARG;
    m_info = std::unique_ptr<Idx_Information>(new (std::nothrow) Idx_Information{});
    if (!m_info) return kNoMemory;
    if (const HRESULT hr = BuffIOInit(index, 0, &m_reader); FAILED(hr)) {
        // Keeps Close from cleaning up a reader that was never opened.
        m_reader = nullptr;
        return hr;
    }
    if (FAILED(GetIdxFileInfo(m_reader, m_info.get()))) {
        Close();
        return kBadInfo;
    }
    // Reset reports success as 0x00040000, which Init turns into 0.
    if (const HRESULT hr = Reset(); FAILED(hr)) {
        Close();
        return hr;
    }
    return 0;
}

HRESULT CEnumKSWordList::Reset()
{
    if (m_reader == nullptr || !m_info) return kNoWordList;
    if (FAILED(ksift::index::SeekAbsolute(m_reader, m_info->wordsOffset))) return kNoWordList;
    // Each pass starts with a fresh zeroed record, so nothing carries over from the position
    // reached before.
    m_record = std::unique_ptr<KS_WORD_RECORD>(new (std::nothrow) KS_WORD_RECORD{});
    if (!m_record) return kNoMemory;
    m_record->stream = m_reader;
    m_record->wordsLength = m_info->wordsLength;
    m_record->hitsLength = m_info->hitsLength;
    m_record->format = kFormatLevel;
    m_record->scramble = m_info->numbers[ksift::index::INFO_SCRAMBLED] == 1 ? 1 : 0;
    m_record->expectedOffset = -1;
    m_number = 1;
    return KS_INDEX_OK;
}

// 0x00040000 with a record read, 1 at the end, 0x8004F060 for anything else.
HRESULT CEnumKSWordList::ReadRecord()
{
    if (!m_record) return KS_E_INVALIDARG;
    m_last = KSGetWordRecord(m_record.get());
    // Only the low 16 bits are compared, here 0xF04B. The test must precede FAILED, because the
    // end of the list is itself a failure code and would otherwise be reported as a damaged
    // record.
    if ((static_cast<ULONG>(m_last) & 0xFFFF) == (static_cast<ULONG>(kListEnd) & 0xFFFF)) return 1;
    if (FAILED(m_last)) return kBadRecord;
    return m_last;
}

HRESULT CEnumKSWordList::Next(ULONG, KS_ENUMWORDLIST_INFO** infos, ULONG* fetched)
{
    // Zeroed before the argument checks, so the count is valid on every return.
    if (fetched != nullptr) *fetched = 0;
    if (infos == nullptr || *infos == nullptr) return KS_E_INVALIDARG;
    const HRESULT hr = ReadRecord();
    // The end of the list is 1, which FAILED doesn't catch, so it is tested separately; **infos is
    // then left untouched.
    if (hr != KS_INDEX_OK && (FAILED(hr) || hr == 1)) return hr;
    **infos = KS_ENUMWORDLIST_INFO{m_number++, m_record->hits, m_info->numbers[ksift::index::INFO_WORDS]};
    if (fetched != nullptr) *fetched = 1;
    return hr;
}

HRESULT CEnumKSWordList::Skip(ULONG count)
{
    // Passes over exactly `count` records (nothing calls this; a count one short would surprise).
    for (ULONG k = 0; k < count; ++k) {
        const HRESULT hr = ReadRecord();
        if (hr == 1 || FAILED(hr)) return hr;
        // Counted only after a successful read, so Skip(3) from the start makes the next record
        // number 4. When the list ends midway, the records already passed stay passed.
        ++m_number;
    }
    return 0;
}

HRESULT CEnumKSWordList::Clone(IKSEnumWordList** out)
{
    // The caller's pointer is cleared even though the call is refused, so it holds no stale
    // interface.
    if (out != nullptr) *out = nullptr;
    return KS_E_NOTSUPPORTED;
}
