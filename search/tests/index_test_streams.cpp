// Helpers of the index format tests.
#include "search/tests/index_test_streams.h"

#include "search/index/hit_lists.h"
#include "search/index/index_writer.h"
#include "search/index/word_records.h"

#include <algorithm>
#include <cstring>

namespace kstest {

// Provides in-memory streams and thin wrappers with which tests write, read and break index data.
// TestStreams owns the handles it gives out and keeps the bytes behind them, so a test can fetch
// what was written. The word and hit helpers set up the state that the real coders work on, and
// WriteTestIndex uses them to prepare all sections and then has the index writer put them
// together. All streams of one TestStreams share a host, whose operation counters serve to make a
// chosen read, write or seek fail.
TestStreams::~TestStreams()
{
    // This runs before the members are destroyed, so the host and the bytes still exist while the
    // handles close.
    for (auto& [h, data] : m_streams)
        BuffIOCleanup(h, 0);
}

BUFFIO_TAG* TestStreams::Add(Bytes bytes)
{
    auto data = std::make_shared<Bytes>(std::move(bytes));
    MemoryStream* stream = MemoryStream::Create(m_host, data);
    BUFFIO_TAG* h = nullptr;
    BuffIOInit(stream, 0, &h);
    stream->Release();
    // The bytes are shared with the stream, which lets Data find them by handle. Callers must not
    // clean up the handle themselves, as the destructor does it.
    m_streams.emplace_back(h, data);
    return h;
}

const Bytes& TestStreams::Data(BUFFIO_TAG* h)
{
    // Written bytes may still sit in the handle's buffer, so they are flushed before the vector is
    // looked at. A handle that was not given out by Add yields an empty vector.
    BuffIOFlush(h);
    for (auto& [handle, data] : m_streams)
        if (handle == h) return *data;
    static const Bytes none;
    return none;
}

// The record only points to the two streams, which must outlive it. The same record has to be used
// for all words, because it carries the running counts.
std::unique_ptr<KS_WORD_RECORD> WordWriter(BUFFIO_TAG* words, BUFFIO_TAG* wordIndex, std::int32_t interval)
{
    auto w = std::make_unique<KS_WORD_RECORD>();
    w->wordOut = words;
    w->indexOut = wordIndex;
    w->interval = interval;
    return w;
}

std::unique_ptr<KS_WORD_RECORD> WordReader(BUFFIO_TAG* stream, std::uint32_t wordsLength,
                                           std::uint32_t hitsLength, bool scramble)
{
    auto r = std::make_unique<KS_WORD_RECORD>();
    r->stream = stream;
    r->wordsLength = wordsLength;
    r->hitsLength = hitsLength;
    r->format = 2;
    r->scramble = scramble ? 1 : 0;
    r->expectedOffset = -1;
    return r;
}

// One environment serves the whole list, since it carries the coder's state from number to number.
// An empty input gives an empty list and KS_INDEX_OK; on failure the list keeps the pieces made so
// far.
HRESULT EncodeHits(const std::vector<std::uint32_t>& numbers, bool firstAlone, Bytes* list)
{
    list->clear();
    std::uint8_t out[810];
    cmpidxenviron env{};
    env.output = out;
    env.capacity = sizeof out;
    env.firstAlone = firstAlone ? 1 : 0;
    for (std::size_t n = 0; n < numbers.size(); ++n) {
        // Set only for the final number: for three numbers it is 0, 0, 1.
        env.lastNumber = n + 1 == numbers.size() ? 1 : 0;
        if (const HRESULT hr = CompressIndexPiece(&env, numbers[n]); FAILED(hr)) return hr;
        // The buffer is reused, so each call's outCount bytes are saved before the next call.
        list->insert(list->end(), out, out + env.outCount);
    }
    return KS_INDEX_OK;
}

std::vector<std::uint32_t> DecodeHits(const Bytes& list)
{
    std::vector<std::uint32_t> numbers;
    ksift::index::HitListReader reader(list.data(), list.size());
    std::uint32_t n = 0;
    // Any result other than 1 ends the loop, so a damaged list gives the numbers read before the
    // damage and no error.
    while (reader.Next(&n) == 1)
        numbers.push_back(n);
    return numbers;
}

HRESULT WriteTestIndex(const WriterInput& input, int flags, Bytes* index, KS_MFI_InfoPacket* info,
                       const WriterFaults& faults)
{
    using namespace ksift::index;
    TestStreams streams;
    BUFFIO_TAG* out = streams.Add();
    RecordingSite site;
    ULONG granulesAt = 0;
    // In place, the groups and items go into the output first, and granules and hits are then
    // appended to that same stream. That is why the granules must be written before the hits. The
    // other way keeps each section in its own stream, and only there does flags have an effect.
    if (input.inPlace)
        if (const HRESULT hr = BeginIndexInPlace(out, streams.Add(input.groups), streams.Add(input.items), &site,
                                                 &granulesAt);
            FAILED(hr))
            return hr;
    BUFFIO_TAG* granules = input.inPlace ? out : streams.Add();
    for (const std::uint32_t item : input.granuleItems) {
        std::uint8_t record[16] = {};
        PutU32(record, item);
        BuffIOWrite(granules, record, 16, nullptr);
    }
    BUFFIO_TAG* hits = input.inPlace ? out : streams.Add();
    BUFFIO_TAG* words = streams.Add();
    BUFFIO_TAG* wordIndex = streams.Add();
    auto w = WordWriter(words, wordIndex, kWordIndexInterval);
    for (const auto& [word, wordFlags] : input.words) {
        w->flags = wordFlags;
        w->hits = 1;
        // Each word has a single hit list of one byte, so the count of records already written is
        // also the offset: the third word gets offset 2.
        w->hitOffset = w->records;
        w->hitLength = 1;
        w->wordLength = static_cast<std::uint32_t>(word.size());
        std::copy(word.begin(), word.end(), w->word);
        if (const HRESULT hr = KSCmpWriteWordRec(w.get()); FAILED(hr)) return hr;
        BuffIOPutByte(hits, 0x01);
    }
    *info = KS_MFI_InfoPacket{};
    KS_MFI_InfoPacket& i = *info;
    i.groups.length = static_cast<std::uint32_t>(input.groups.size());
    i.items.length = static_cast<std::uint32_t>(input.items.size());
    i.hits.length = static_cast<std::uint32_t>(input.words.size());
    i.words.length = w->wordBytes;
    i.wordIndex.length = w->indexBytes;
    i.ownDeletes.length = static_cast<std::uint32_t>(input.ownDeletes.size());
    i.identifier.length = static_cast<std::uint32_t>(input.identifier.size());
    i.numbers0to21[INFO_WORDS] = w->records;
    i.numbers0to21[INFO_GRANULES] = static_cast<std::uint32_t>(input.granuleItems.size());
    i.numbers0to21[INFO_WORD_FLAGS] = input.wordFlags;
    i.numbers0to21[INFO_WORD_INDEX_RECORDS] = w->indexRecords;
    // Any item bytes count as one item, however many there are.
    i.numbers0to21[INFO_ITEMS] = input.items.empty() ? 0 : 1;
    // This array starts at number 28, hence the subtraction in the index.
    i.numbers28to34[INFO_GRANULE_RECORD_SIZE - 28] = kGranuleRecordSize;
    i.numbers28to34[INFO_WORD_INDEX_LENGTH - 28] = w->indexBytes;
    i.numbers28to34[INFO_OWN_DELETES_LENGTH - 28] = i.ownDeletes.length;
    // The length stays that of the whole title even when the copy below is cut to the room
    // available.
    i.titleLength = static_cast<std::uint32_t>(input.title.size());
    std::memcpy(i.title, input.title.data(), std::min<std::size_t>(input.title.size(), sizeof i.title));

    site.failAt = faults.siteFailAt;
    HostState& host = streams.Host();
    // Faults count from this point, so the preparation above cannot trigger them: after 12 reads,
    // a readAt of 3 means the 15th. Zero means no fault.
    host.failReadAt = faults.readAt != 0 ? host.reads + faults.readAt : 0;
    host.failWriteAt = faults.writeAt != 0 ? host.writes + faults.writeAt : 0;
    host.failSeekAt = faults.seekAt != 0 ? host.seeks + faults.seekAt : 0;
    BUFFIO_TAG* deletes = streams.Add(input.ownDeletes);
    BUFFIO_TAG* identifier = streams.Add(Bytes(input.identifier.begin(), input.identifier.end()));
    const HRESULT hr = input.inPlace
                           ? FinishIndexInPlace(&i, &site, out, granulesAt, words, wordIndex, deletes, identifier)
                           : MakeFinalIndex(&i, flags, &site, streams.Add(input.groups), streams.Add(input.items),
                                            granules, out, hits, words, wordIndex, deletes, identifier);
    *index = streams.Data(out);
    return hr;
}

}  // namespace kstest
