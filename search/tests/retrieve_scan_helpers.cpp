// A word stream over a word list, and scanning one.
#include "search/tests/retrieve_scan_helpers.h"

#include "search/query/query_parser.h"

#include <algorithm>
#include <cstring>

namespace kstest {

namespace {

// Feeds the evaluator from a list: each GetNextWord overwrites the one KS_WORDINFO that stream and
// evaluator share. The counters let a test see how far a scan read and how often it asked for a
// mark.
class ListWordStream final : public IKSWordStream {
  public:
    ListWordStream(const std::vector<ScanWord>& words, KS_WORDINFO* info) : m_words(words), m_info(info) {}
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }  // lives on the caller's stack
    HRESULT Init(KS_WORDSTREAM_INIT*) override { return 0; }
    HRESULT ChangeSettings(ULONG settings, ULONG) override
    {
        if (settings == 0x800) ++marks;
        return 0;
    }

    HRESULT GetNextWord() override
    {
        ++reads;
        KS_WORDINFO& w = *m_info;
        // Cleared before the end check, so the end comes with an empty word. The word number is
        // left alone there and still names the last real word, which Scan reports as lastPosition.
        w.flags = 0;
        w.length = 0;
        w.text[0] = 0;
        if (m_next >= m_words.size()) {
            w.flags = KS_WORD_END;
            return 1;
        }
        const ScanWord& word = m_words[m_next++];
        const std::size_t length = std::min<std::size_t>(word.text.size(), KS_MAX_WORD);
        std::copy(word.text.begin(), word.text.begin() + static_cast<std::ptrdiff_t>(length), w.text);
        w.text[length] = 0;
        w.length = static_cast<std::uint16_t>(length);
        w.flags = word.boundaries;
        w.field = word.field;
        // m_next has already moved on, so the first word gets 1, not 0.
        w.wordNumber = word.position != 0 ? word.position : static_cast<std::uint32_t>(m_next);
        return 0;
    }

    std::uint32_t reads = 0;
    std::uint32_t marks = 0;

  private:
    // Held by reference: the caller's list has to outlive the stream.
    const std::vector<ScanWord>& m_words;
    KS_WORDINFO* m_info;
    std::size_t m_next = 0;
};

}  // namespace

void FreeParseTable::operator()(table_deftag* t) const
{
    if (t == nullptr) return;
    // The location lists and operator lists hang off the table, so they go before the table
    // itself.
    remove_locations(t->words);
    remove_operator_lists(t->ops);
    KSFreeParseTable(t);
}

TablePtr ParseScanQuery(const std::string& query, unsigned long indexBits)
{
    CQueryParser* parser = KSCreateIKSQueryParser();
    std::u16string text(query.begin(), query.end());
    void* table = nullptr;
    const HRESULT hr = parser->ParseQuery(reinterpret_cast<unsigned short*>(text.data()), &table, nullptr,
                                          indexBits, 0, nullptr, nullptr);
    parser->Release();
    if (hr != 0) return nullptr;
    return TablePtr(static_cast<table_deftag*>(table));
}

ScanRun Scan(table_deftag* table, const std::vector<ScanWord>& words, IKSNotifySite* site, ULONG extraFlags,
             int field)
{
    auto info = std::make_unique<KS_WORDINFO>();
    std::memset(info.get(), 0, sizeof(KS_WORDINFO));
    ListWordStream stream(words, info.get());
    // Clearing first lets one table serve several scans; matches of an earlier document would
    // otherwise count in this one.
    ClearSearchTable(table);
    scan_searchword search = MakeSearchWord(table);
    // Added after MakeSearchWord has filled in the flags, so the table's own flags are kept.
    search.flags |= extraFlags;
    SCANDATA_tag scan{0, table, &search, site};
    ScanRun run;
    run.hr = search_evaluator(&stream, info.get(), &scan, field);
    run.relevance = scan.relevance;
    run.lastPosition = info->wordNumber;
    run.wordsRead = stream.reads;
    run.marks = stream.marks;
    return run;
}

}  // namespace kstest
