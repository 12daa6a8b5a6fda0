// Helpers of the index format tests: buffered handles over in-memory streams, hit lists encoded and
// decoded whole, and a direct call of the index writer on small hand-made packets.
#pragma once

#include "search/index/index_format.h"
#include "search/index/word_records.h"
#include "search/io/buffio.h"
#include "search/tests/test_host.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kstest {

// Buffered handles over in-memory streams, ended with the object.
class TestStreams {
  public:
    TestStreams() = default;
    ~TestStreams();
    TestStreams(const TestStreams&) = delete;
    TestStreams& operator=(const TestStreams&) = delete;

    BUFFIO_TAG* Add(Bytes bytes = {});
    // The stream's bytes after writing the handle's pending ones.
    const Bytes& Data(BUFFIO_TAG* h);
    HostState& Host() { return m_host; }

  private:
    HostState m_host;
    std::vector<std::pair<BUFFIO_TAG*, std::shared_ptr<Bytes>>> m_streams;
};

// A word-record writer over `words` and `wordIndex` with the index interval `interval`.
std::unique_ptr<KS_WORD_RECORD> WordWriter(BUFFIO_TAG* words, BUFFIO_TAG* wordIndex, std::int32_t interval);
// A word-record reader of `stream` (positioned at the first record) for a word list of
// `wordsLength` bytes whose hit lists lie in `hitsLength` bytes.
std::unique_ptr<KS_WORD_RECORD> WordReader(BUFFIO_TAG* stream, std::uint32_t wordsLength,
                                           std::uint32_t hitsLength, bool scramble = false);

// Encodes `numbers` as one hit list (0x00040000 or the encoder's failure).
HRESULT EncodeHits(const std::vector<std::uint32_t>& numbers, bool firstAlone, Bytes* list);
// The numbers of a hit list (stops at damage).
std::vector<std::uint32_t> DecodeHits(const Bytes& list);

// Packets for a direct writer call: word records (text and flags, each with a 1-byte hit list),
// granule records by item number, and raw lists.
struct WriterInput {
    std::vector<std::pair<std::u16string, std::uint32_t>> words;
    std::vector<std::uint32_t> granuleItems;
    std::uint32_t wordFlags = 0;
    std::string title;
    Bytes groups;
    Bytes items;
    std::string identifier;
    Bytes ownDeletes;
    // Granule records and hit lists written straight into the index, as merges and squeezes write
    // them (BeginIndexInPlace / FinishIndexInPlace, flags 3), instead of appended by MakeFinalIndex.
    bool inPlace = false;
};
// Faults for a writer run: the site refuses from its k-th report on, or the host fails its k-th
// read, write or seek (counted over all streams; 0: never).
struct WriterFaults {
    int siteFailAt = 0;
    int readAt = 0;
    int writeAt = 0;
    int seekAt = 0;
};
// Runs MakeFinalIndex with `flags` (or the in-place writer) over `input`; *index receives the
// stream, *info the record after the call.
HRESULT WriteTestIndex(const WriterInput& input, int flags, Bytes* index, KS_MFI_InfoPacket* info,
                       const WriterFaults& faults = {});

}  // namespace kstest
