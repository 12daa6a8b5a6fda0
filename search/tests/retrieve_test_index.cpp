// Retrieval tests' opened index.
#include "search/tests/retrieve_test_index.h"

#include <algorithm>

namespace kstest {

// The result in *hr is that of the first step that fails, or of m_info.Init when the streams open.
// An early return still leaves a complete object, so its destructor runs, and a caller has to look
// at *hr before using Info().
OpenedIndex::OpenedIndex(const Bytes& bytes, HRESULT* hr, const Bytes& second)
{
    m_stream = MakeStream(m_host, bytes);
    *hr = m_main.Init(m_stream, 0);
    if (FAILED(*hr)) return;
    // Stays null when `second` is empty, so m_info is set up with the main index alone.
    IOBufR* secondReader = nullptr;
    if (!second.empty()) {
        m_secondStream = MakeStream(m_host, second);
        *hr = m_second.Init(m_secondStream, 0);
        if (FAILED(*hr)) return;
        secondReader = &m_second;
    }
    *hr = m_info.Init(&m_main, secondReader, nullptr);
}

OpenedIndex::~OpenedIndex()
{
    // The readers are closed before the streams they read from are released. The stream pointers
    // may still be null here, after an early return or without a second index.
    m_main.Cleanup(2);
    m_second.Cleanup(2);
    if (m_stream != nullptr) m_stream->Release();
    if (m_secondStream != nullptr) m_secondStream->Release();
}

Bytes DocumentIndex(std::uint32_t documents, const std::vector<std::uint32_t>& docs,
                    const MakerOptions& options)
{
    std::vector<MakerItem> items;
    for (std::uint32_t k = 1; k <= documents; ++k) {
        // With documents = 4 and docs = {1, 2, 3}, items 1 to 3 get "w" and item 4 gets "z".
        const bool hit = std::find(docs.begin(), docs.end(), k) != docs.end();
        items.push_back(MakerItem{"g" + std::to_string(k % 3),
                                  "ginfo" + std::to_string(k % 3),
                                  "item" + std::to_string(k),
                                  "info" + std::to_string(k),
                                  {{hit ? u"w" : u"z", {1}}}});
    }
    Bytes bytes;
    if (FAILED(MakeIndex(items, options, &bytes))) return {};
    return bytes;
}

}  // namespace kstest

#include "search/index/index_io.h"
#include "search/index/index_reader.h"
#include "search/tests/index_test_streams.h"

namespace kstest {

bool FindWordHits(const Bytes& index, const std::u16string& word, WordHitList* out)
{
    TestStreams streams;
    BUFFIO_TAG* h = streams.Add(index);
    auto info = std::make_unique<Idx_Information>();
    if (FAILED(GetIdxFileInfo(h, info.get()))) return false;
    auto r =
        WordReader(h, info->wordsLength, info->hitsLength, info->numbers[ksift::index::INFO_SCRAMBLED] == 1);
    // The record walk below reads on from the handle's position, so it has to stand at the first
    // word record.
    if (FAILED(ksift::index::SeekAbsolute(h, info->wordsOffset))) return false;
    // A failing read ends the walk whatever its reason, so the end of the words and a damaged
    // record both give false.
    while (SUCCEEDED(KSGetWordRecord(r.get()))) {
        if (std::u16string(r->word, r->word + r->wordLength) == word) {
            *out = WordHitList{r->hitOffset, r->hitLength, r->hits};
            return true;
        }
    }
    return false;
}

Bytes OneListIndex(const std::vector<std::uint32_t>& numbers, const MakerOptions& options, WordHitList* list)
{
    std::vector<MakerItem> items(1);
    items[0] = MakerItem{"g", "gi", "i", "ii", {{u"w", numbers}}};
    Bytes bytes;
    if (FAILED(MakeIndex(items, options, &bytes)) || !FindWordHits(bytes, u"w", list)) return {};
    return bytes;
}

}  // namespace kstest
