// libksift indexing the corpus as the archive will: direct mode, the archive's attributes and memory,
// the file host; one item per conversation (its sid as item ID, its conversation ID as item info, an
// archive-file name as group); batches of records per Generate; Squeeze(4) as the main index grows and
// at the end; then a check and an update that adds 1 % and deletes 10 %.
#include <fstream>
#include <memory>
#include <unordered_map>

#include "bench/search_bench/engines.h"
#include "search/index/index_format.h"
#include "search/index/index_reader.h"
#include "search/index/word_builder.h"
#include "search/index/word_records.h"
#include "search/io/buffio.h"
#include "search/tools/index_folder.h"

namespace qpbench {

namespace {

using kshost::DocumentKey;

// Resets the kernel's peak-memory mark of this process.
void ResetPeak()
{
    // The value 5 makes Linux set the peak-memory mark back to the present resident size, not to
    // zero. A later PeakBytes therefore still includes whatever the process already held at this
    // moment.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The peak resident size since the last reset, in bytes.
double PeakBytes()
{
    std::ifstream in("/proc/self/status");
    // The label VmHWM: is six characters long, so substr(6) starts at the blanks before the
    // number. stod skips those blanks and stops at the unit, which is kB, hence the factor 1024.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    return 0;
}

// This process's bytes written and read and write calls so far (/proc/self/io: wchar, syscr, syscw).
struct IoCounters {
    double written = 0, readCalls = 0, writeCalls = 0;
};

// The counters run from the start of the process, so callers take one reading before and one after
// a step and subtract. wchar counts the bytes handed to write calls, whether or not they have
// reached the disk.
IoCounters ReadIoCounters()
{
    IoCounters c;
    std::ifstream in("/proc/self/io");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("wchar:", 0) == 0) c.written = std::stod(line.substr(6));
        if (line.rfind("syscr:", 0) == 0) c.readCalls = std::stod(line.substr(6));
        if (line.rfind("syscw:", 0) == 0) c.writeCalls = std::stod(line.substr(6));
    }
    return c;
}

// What the peers are given, as one plain-text document: the like-for-like comparison beside the
// archive's XML, whose attribute values and element contexts the peers do not index.
std::string PeerText(const Conversation& c)
{
    return PeerNames(c) + PeerBody(c);
}

// Integer division gives all conversations of one build batch the same group: with a batch of
// 1000, number 2345 falls into qp2.maf. The update deletes by group and item, so it must derive
// the name from the same number and batch size.
std::string ArchiveFile(std::size_t n, std::size_t batch)
{
    return "qp" + std::to_string(n / batch) + ".maf";
}

struct BufferCloser {
    void operator()(BUFFIO_TAG* h) const { BuffIOCleanup(h, 0); }
};

// Packet sizes, word records and the share of context words of the index file `path`.
void DescribeIndex(const std::string& path, Figures* out)
{
    // A failure here is not reported: the function returns early and leaves out the figures it has
    // not reached. The report in main.cpp then reads those as 0, because a map lookup of a missing
    // key inserts one.
    ksift::ComPtr<IStream> stream;
    if (FAILED(kshost::FileStream::Open(path, 0, stream.Put()))) return;
    BUFFIO_TAG* raw = nullptr;
    if (FAILED(BuffIOInit(stream.Get(), 1 << 16, &raw))) return;
    // Declared after the stream, so it is destroyed first: the buffer is cleaned up on every later
    // return while the stream under it is still held.
    std::unique_ptr<BUFFIO_TAG, BufferCloser> h(raw);
    auto info = std::make_unique<Idx_Information>();
    *info = Idx_Information{};
    if (FAILED(GetIdxFileInfo(h.get(), info.get()))) return;
    // The names become keys such as packet_hits_bytes. The report in main.cpp spells out the same
    // list, so a name changed here has to be changed there too.
    const std::pair<const char*, std::uint32_t> packets[] = {
        {"groups", info->groupsLength},
        {"items", info->itemsLength},
        {"granules", info->granulesLength},
        {"hits", info->hitsLength},
        {"words", info->wordsLength},
        {"word_index", info->wordIndexLength},
        {"deletes", info->mainDeletesLength + info->ownDeletesLength}};
    for (const auto& [name, length] : packets)
        (*out)[std::string("packet_") + name + "_bytes"] = length;
    const std::uint32_t records = info->numbers[0];
    (*out)["terms"] = records;
    // The record doubles as the state of the sequential read: KSGetWordRecord is given nothing
    // else and is called once per word. The lengths and the scramble flag come from the header
    // just read, and the seek below must put the buffer at the words packet before the first call.
    auto r = std::make_unique<KS_WORD_RECORD>();
    r->stream = h.get();
    r->wordsLength = info->wordsLength;
    r->hitsLength = info->hitsLength;
    r->format = 2;
    r->scramble = info->numbers[34] == 1 ? 1 : 0;
    r->expectedOffset = -1;
    if (info->wordsLength == 0 ||
        FAILED(BuffIOSeek(h.get(), static_cast<LONG>(info->wordsOffset), 0, nullptr)))
        return;
    double context = 0, contextHitBytes = 0, hitBytes = 0;
    // The header's record count bounds the walk. A record that cannot be read ends it early, and
    // the sums then cover only the words before it.
    for (std::uint32_t n = 0; n < records; ++n) {
        if (FAILED(KSGetWordRecord(r.get()))) break;
        bool isContext = false;
        // One marker character anywhere in the word is enough to make it a context word, and the
        // scan stops at the first one found.
        for (std::uint32_t i = 0; i < r->wordLength && !isContext; ++i)
            isContext = r->word[i] == kContextPath || r->word[i] == kContextMeta;
        hitBytes += r->hitLength;
        if (isContext) {
            ++context;
            contextHitBytes += r->hitLength;
        }
    }
    (*out)["context_terms"] = context;
    (*out)["context_hit_bytes"] = contextHitBytes;
    (*out)["all_hit_bytes"] = hitBytes;
}

}  // namespace

bool BuildKsift(const ConversationCorpus& corpus, const BuildSettings& settings, Figures* out)
{
    kshost::EngineTools tools;
    if (FAILED(kshost::LoadEngineTools(KSIFT_CHAR_TABLES_PATH, &tools))) return false;
    // The content callback reads this map by reference, so a batch's texts must be in it before
    // Replace and Finish run. The sid is the only key: two conversations with one sid in the same
    // batch would leave just the later text.
    std::unordered_map<std::string, std::shared_ptr<const std::string>> documents;  // this batch's, by sid
    auto content = [&](const std::string&, const std::string& item, IStream** stream) -> HRESULT {
        const auto it = documents.find(item);
        if (it == documents.end()) return MakeHResult(0x8087F0AEu);
        *stream = kshost::BytesStream::Create(it->second);
        return S_OK;
    };
    // The repository is given the callback and the converters held by tools. Both are declared
    // before it and so outlive it.
    kshost::FileRepository repository(settings.folder, content, tools.convert.Get(), tools.detect.Get());
    kshost::HostSite site(nullptr, false);
    const std::string mainFile = settings.folder + "/" + kshost::kMainIndexFile;

    double input = 0, busy = 0, squeezeBusy = 0, peak = 0;
    double batchWritten = 0, squeezeWritten = 0, batchReadCalls = 0, writeCalls = 0;
    std::size_t batches = 0, squeezes = 0, partials = 0;
    // The last batch may be short: 2500 conversations in batches of 1000 give 0 to 999, 1000 to
    // 1999 and 2000 to 2499.
    for (std::size_t first = 0; first < settings.conversations; first += settings.batch) {
        const std::size_t last = std::min(settings.conversations, first + settings.batch);
        // Dropping the previous batch's texts keeps memory use tied to the batch size and not to
        // the size of the corpus.
        documents.clear();
        std::vector<DocumentKey> keys;
        for (std::size_t n = first; n < last; ++n) {
            Conversation c = corpus.Make(n);
            // The text is swapped before its size is added, so input_bytes counts what libksift is
            // really fed in either mode.
            if (settings.ksiftPlainText) c.document = PeerText(c);
            input += static_cast<double>(c.document.size());
            const std::string group = ArchiveFile(n, settings.batch);
            keys.push_back({group, group, c.sid, c.cid});
            documents[c.sid] = std::make_shared<const std::string>(std::move(c.document));
        }
        // The repository's request counts only grow, so the number before the batch is kept and
        // subtracted afterwards to find the temporary indexes this batch asked for.
        const std::size_t before = repository.Requests("tempidxf.idx") + repository.Requests("tempidxf.inc");
        // The texts are generated by now, so making them costs no measured time, though the memory
        // they occupy is part of the peak. The reset writes to a file itself and therefore comes
        // before the first reading of the counters.
        ResetPeak();
        const IoCounters io0 = ReadIoCounters();
        const double start = Now();
        kshost::IndexUpdate update(repository, tools, &site);
        HRESULT hr = update.Begin(kshost::kArchiveBudget);
        // The first failure ends the loop and also skips Finish. The measurements below are still
        // taken, but the batch then returns false.
        for (std::size_t k = 0; SUCCEEDED(hr) && k < keys.size(); ++k)
            hr = update.Replace(keys[k]);
        bool changed = false;
        if (SUCCEEDED(hr)) hr = update.Finish(&changed);
        busy += Now() - start;
        const IoCounters io1 = ReadIoCounters();
        batchWritten += io1.written - io0.written;
        batchReadCalls += io1.readCalls - io0.readCalls;
        writeCalls += io1.writeCalls - io0.writeCalls;
        const double batchPeak = PeakBytes();
        peak = std::max(peak, batchPeak);
        (*out)["batch_" + std::to_string(batches) + "_peak_bytes"] = batchPeak;
        if (FAILED(hr)) {
            std::fprintf(stderr, "ksift: batch at %zu failed: 0x%08X\n", first, static_cast<unsigned>(hr));
            return false;
        }
        const std::size_t made =
            repository.Requests("tempidxf.idx") + repository.Requests("tempidxf.inc") - before;
        // One temporary index is the normal case, and only those beyond it count as partial:
        // counts of 5 before and 8 after mean 3 made and 2 partial ones.
        partials += made > 1 ? made - 1 : 0;
        ++batches;
        // With 25 batches and squeezeEvery at 10, the squeezes come after batches 10, 20 and 25.
        // The last batch forces one, so the size and packet figures below describe a squeezed main
        // index.
        if (batches % settings.squeezeEvery == 0 || last == settings.conversations) {
            bool squeezed = false;
            const IoCounters w0 = ReadIoCounters();
            const double s0 = Now();
            hr = kshost::SqueezeIndexFolder(repository, tools, &site, &squeezed);
            const double took = Now() - s0;
            const IoCounters w1 = ReadIoCounters();
            squeezeWritten += w1.written - w0.written;
            writeCalls += w1.writeCalls - w0.writeCalls;
            squeezeBusy += took;
            if (FAILED(hr)) {
                std::fprintf(stderr, "ksift: squeeze failed: 0x%08X\n", static_cast<unsigned>(hr));
                return false;
            }
            (*out)["squeeze_at_" + std::to_string(last) + "_seconds"] = took;
            ++squeezes;
        }
    }
    (*out)["input_bytes"] = input;
    (*out)["build_seconds"] = busy;
    (*out)["compact_seconds"] = squeezeBusy;
    (*out)["batch_written_bytes"] = batchWritten;
    (*out)["squeeze_written_bytes"] = squeezeWritten;
    (*out)["batch_read_calls"] = batchReadCalls;
    (*out)["write_calls"] = writeCalls;
    (*out)["batch_peak_bytes"] = peak;
    (*out)["partial_indexes"] = static_cast<double>(partials);
    (*out)["size_bytes"] = static_cast<double>(DiskBytes(mainFile));
    DescribeIndex(mainFile, out);

    kshost::HostSite checkSite(nullptr, true);
    double start = Now();
    const HRESULT checked = kshost::CheckIndexFolder(repository, tools, &checkSite);
    (*out)["check_seconds"] = Now() - start;
    (*out)["check_sound"] = checked == KS_INDEX_OK ? 1 : 0;

    // The update: 1 % new conversations, 10 % of the old ones deleted.
    documents.clear();
    std::vector<DocumentKey> keys, gone;
    // A deleted conversation arrives as a number alone, so it is generated again to learn its sid.
    // The texts of added ones go into the same map the callback reads, and everything is prepared
    // before the clock starts.
    ForUpdate(corpus, settings, [&](std::size_t n, const Conversation* added) {
        const std::string group = ArchiveFile(n, settings.batch);
        if (added == nullptr) {
            gone.push_back({group, {}, corpus.Make(n).sid, {}});
            return;
        }
        keys.push_back({group, group, added->sid, added->cid});
        documents[added->sid] =
            std::make_shared<const std::string>(settings.ksiftPlainText ? PeerText(*added) : added->document);
    });
    start = Now();
    kshost::IndexUpdate update(repository, tools, &site);
    HRESULT hr = update.Begin(kshost::kArchiveBudget);
    for (std::size_t k = 0; SUCCEEDED(hr) && k < keys.size(); ++k)
        hr = update.Replace(keys[k]);
    for (std::size_t k = 0; SUCCEEDED(hr) && k < gone.size(); ++k) {
        bool found = false;
        hr = update.Remove(gone[k].group, gone[k].item, &found);
    }
    bool changed = false;
    if (SUCCEEDED(hr)) hr = update.Finish(&changed);
    (*out)["update_seconds"] = Now() - start;
    (*out)["update_inc_bytes"] =
        static_cast<double>(DiskBytes(settings.folder + "/" + kshost::kIncIndexFile));
    if (FAILED(hr)) {
        std::fprintf(stderr, "ksift: the update failed: 0x%08X\n", static_cast<unsigned>(hr));
        return false;
    }
    // Returning here leaves the incremental index in place beside the main one, and
    // update_squeeze_seconds is never set. The incremental size was measured above, ahead of the
    // squeeze.
    if (!settings.squeezeUpdate) return true;
    start = Now();
    bool squeezed = false;
    hr = kshost::SqueezeIndexFolder(repository, tools, &site, &squeezed);
    (*out)["update_squeeze_seconds"] = Now() - start;
    return SUCCEEDED(hr);
}

}  // namespace qpbench
