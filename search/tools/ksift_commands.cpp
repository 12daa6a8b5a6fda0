// The ksift tool's commands.
#include "search/tools/ksift_commands.h"

#include "search/index/index_format.h"
#include "search/index/index_reader.h"
#include "search/io/buffio.h"
#include "search/query/parse_table.h"
#include "search/tools/flagged_query.h"
#include "search/tools/index_folder.h"
#include "search/tools/query_problems.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace ksiftcli {

namespace fs = std::filesystem;
using kshost::DocumentKey;
using kshost::EngineTools;
using kshost::FileRepository;

namespace {

// Runs the tool's commands on an index folder and turns engine results into printed lines and an
// exit code. Index and remove first turn the paths into document keys, then load the engine into a
// Session, then drive one update through Begin, a call for each key, and Finish. Squeeze, check
// and query use a Session too, while stats and words read the index streams directly and need no
// conversion tables. Commands other than index stop early when the folder has no main index.
// Result codes become text through the tables below, and failures return the exit code of the
// helper that printed them.
struct CodeName {
    std::uint32_t code;
    const char* name;
};

// What each failure means to a user of the tool.
constexpr CodeName kResults[] = {
    {0x8000F000u, "out of memory"},
    {0x8000F03Au, "a required argument is missing"},
    {0x8004F000u, "out of memory"},
    {0x8004F03Bu, "an index stream to check is missing"},
    {0x8004F03Cu, "no index, or an object the indexer needs is missing"},
    {0x8004F03Du, "attributes can no longer be set"},
    {0x8004F03Eu, "out of memory"},
    {0x8004F044u, "indexing stopped"},
    {0x8004F046u, "an index file could not be read as an index"},
    {0x8004F04Au, "an index list position cannot be reached"},
    {0x8004F04Bu, "an index list ended early"},
    {0x8004F050u, "the main index is damaged"},
    {0x8004F051u, "the incremental index is damaged"},
    {0x8004F065u, "a packet checksum differs"},
    {0x8004F067u, "the index file's version is too old"},
    {0x8D00F0DDu, "the conversion-table file lacks a table"},
    {0xFFFFFD3Bu, "an index file is damaged"},
};

// The findings of the index checks.
constexpr CodeName kFindings[] = {
    {0xF070, "word list: a word record cannot be read or is out of order"},
    {0xF071, "word-list index: an entry cannot be read"},
    {0xF072, "word-list index: an entry is not past the previous one"},
    {0xF073, "word-list index: the word record of an entry cannot be read"},
    {0xF074, "word-list index: an entry's word differs from its record"},
    {0xF077, "granules: the first does not name item 1, or item positions decrease"},
    {0xF078, "granules: an item position lies beyond the item list"},
    {0xF079, "granules: an item number exceeds the item count"},
    {0xF07A, "granules: item numbers decrease"},
    {0xF07B, "record counts: a hit lies outside the index's granules"},
    {0xF07C, "record counts: a word's hit count differs from its record"},
    {0xF07D, "groups and items: a main group's number is not its position"},
    {0xF07E, "groups and items: a main group's number exceeds the group table"},
    {0xF07F, "groups and items: a group number occurs twice in the incremental index"},
    {0xF080, "groups and items: an incremental group has a main group's number but another ID"},
    {0xF082, "groups and items: two groups have equal IDs"},
    {0xF083, "groups and items: an item does not point back to its group"},
    {0xF084, "groups and items: a group's main item chain has the wrong length"},
    {0xF085, "groups and items: a group's incremental item chain has the wrong length"},
    {0xF086, "groups and items: two items of one group have equal IDs"},
    {0xF087, "groups and items: a group's first main item lies beyond the item list"},
    {0xF088, "groups and items: a group's last main item lies outside its range"},
    {0xF089, "groups and items: a group's first incremental item lies beyond the item list"},
    {0xF08A, "groups and items: a group's last incremental item lies outside its range"},
    {0xF08F, "groups and items: more main-index items than the index counts"},
    {0xF090, "groups and items: more incremental items than the index counts"},
    {0xF091, "groups and items: fewer main-index items than the index counts"},
    {0xF092, "groups and items: fewer incremental items than the index counts"},
};

// Scans from the start, so the first entry with the code wins. A null return means the code has no
// name, and callers must test for it before printing.
const char* NameOf(const CodeName* table, std::size_t count, std::uint32_t code)
{
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].code == code) return table[i].name;
    return nullptr;
}

// The names of the info numbers that stats prints.
constexpr CodeName kInfoNumbers[] = {
    {0, "word records"},
    {1, "hits"},
    {2, "granule base"},
    {3, "granules"},
    {4, "word flags"},
    {5, "derived flags"},
    {6, "word-list index records"},
    {7, "deleted main items"},
    {8, "deleted own items"},
    {9, "items before generation"},
    {10, "word chunk"},
    {12, "builder parameter"},
    {13, "words fed"},
    {17, "granule shift"},
    {18, "groups"},
    {19, "item gap"},
    {21, "items"},
    {26, "largest item span"},
    {28, "language"},
    {34, "scrambled"},
};

// Indexed directly by packet type, so the order is fixed: type 3 is "groups" and type 8 is "word
// index". An entry inserted in the middle would rename the types after it.
constexpr const char* kPacketNames[] = {"",         "info", "reserved", "groups",    "items",
                                        "granules", "hits", "words",    "word index"};

const char* PacketName(std::uint16_t type)
{
    // The table covers types 0 to 8. Higher ones go to the switch, so type 21 gives "own deletes"
    // while type 9 falls to the default, "reserved".
    if (type < std::size(kPacketNames)) return kPacketNames[type];
    switch (type) {
        case 20:
            return "main deletes";
        case 21:
            return "own deletes";
        case 40:
            return "identifier";
        default:
            return "reserved";
    }
}

void Error(Streams io, const std::string& text)
{
    std::fprintf(io.err, "ksift: %s\n", text.c_str());
}

// Returns the failure exit code after printing, so a command can report and leave in a single
// return statement.
int EngineError(Streams io, const char* what, HRESULT hr)
{
    // A host failure carries an errno and gets the system's text. A result for which ErrnoOf gives
    // 0 is an engine code and is looked up by DescribeResult.
    if (const int e = kshost::ErrnoOf(hr); e != 0)
        Error(io, std::string(what) + ": " + std::strerror(e));
    else
        Error(io, std::string(what) + ": " + DescribeResult(hr));
    return kExitFailed;
}

// Opens the document a group (its folder) and item (its file name) name.
HRESULT OpenDocument(const std::string& group, const std::string& item, IStream** out)
{
    // The group must therefore be a usable folder path. KeyOf makes it the resolved absolute
    // folder, which keeps a document reachable whatever folder the tool runs in.
    return kshost::FileStream::Open(group + "/" + item, 0, out);
}

// The engine tools and the folder's repository for one command.
struct Session {
    // Declared before the repository, which is built from plain pointers to these two objects.
    // Members are destroyed in reverse order, so the repository goes first and the tools outlive
    // it.
    EngineTools tools;
    std::unique_ptr<FileRepository> repository;
    // Given a null file when progress is off. It also gathers the findings that CheckCommand
    // prints after the check has run.
    kshost::HostSite site;

    Session(const Options& options, bool checkMode, Streams io)
        : site(options.progress ? io.err : nullptr, checkMode)
    {
    }
};

// Loads the tables and opens the repository on `dir`; false after printing why not.
bool Start(Session& s, const Options& options, const std::string& dir, Streams io)
{
    // The tables must load first because the repository below is built from the converter and
    // detector this call fills in.
    if (const HRESULT hr = kshost::LoadEngineTools(options.tables, &s.tools); FAILED(hr)) {
        EngineError(io, ("cannot load the conversion tables " + options.tables).c_str(), hr);
        return false;
    }
    s.repository =
        std::make_unique<FileRepository>(dir, OpenDocument, s.tools.convert.Get(), s.tools.detect.Get());
    return true;
}

bool HasIndex(const std::string& dir, Streams io)
{
    std::error_code ec;
    // Only the main index counts: a folder holding just an incremental index is treated as having
    // none. The error_code overload keeps a failing lookup from throwing, and such a failure is
    // also reported as no index.
    if (fs::exists(fs::path(dir) / kshost::kMainIndexFile, ec)) return true;
    Error(io, "no index in " + dir);
    return false;
}

// The key of the file at `file` (reached as `shown` from the command line).
DocumentKey KeyOf(const fs::path& file, const fs::path& shown)
{
    std::error_code ec;
    // Only the parent folder is resolved, not the file itself, so a symbolic link to a file keeps
    // its own name and folder. The weak form also accepts folders that are gone, which removal of
    // deleted files needs. Both the index and remove commands build keys here, and an indexed file
    // is found again only if the same group and item come out.
    fs::path folder = fs::weakly_canonical(fs::absolute(file, ec).parent_path(), ec);
    const std::string group = folder.string();
    // For "./docs/a.txt" run from /srv, the group is "/srv/docs", the item "a.txt" and the item
    // info "docs/a.txt". The first two identify the document. The last is display text, printed in
    // messages and in query hits, and depends on how the path was typed.
    return {group, group, file.filename().string(), shown.lexically_normal().string()};
}

// Whether `p` is `dir` or lies below it.
bool IsInside(const fs::path& p, const fs::path& dir)
{
    // Compares whole path components, not characters, so /srv/idx2 is not inside /srv/idx. The
    // four-iterator form stops at the shorter path, and reaching the end of `dir` means that all
    // its components matched. Both paths must be resolved the same way beforehand.
    const auto [end, unused] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
    return end == dir.end();
}

// The files named by `paths` (folders walked whole, the index folder left out), each checked to be
// readable; false after printing the first that is not.
bool CollectFiles(const std::vector<std::string>& paths, const fs::path& indexDir, bool mustExist, Streams io,
                  std::vector<DocumentKey>* out)
{
    std::error_code ec;
    // Resolved once here, because the entries of the walk are resolved too before they are
    // compared with it.
    const fs::path skip = fs::weakly_canonical(indexDir, ec);
    auto addFile = [&](const fs::path& file, const fs::path& shown) {
        // Opening the file for reading is the real permission test. Doing it while collecting
        // means that one unreadable file stops the index command before the engine is loaded or an
        // update begun. Removal skips the test, since its files may already be deleted.
        if (mustExist) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                Error(io, "cannot read " + shown.string() + ": " + std::strerror(errno));
                return false;
            }
            ::close(fd);
        }
        out->push_back(KeyOf(file, shown));
        return true;
    };
    for (const std::string& arg : paths) {
        const fs::path path(arg);
        const fs::file_status status = fs::status(path, ec);
        // A folder argument yields only the files on disk now, also for removal. A deleted file
        // has to be named itself to be removed from the index.
        if (fs::is_directory(status)) {
            fs::recursive_directory_iterator it(path, ec), end;
            // A failed increment moves the iterator to the end, so the loop alone cannot tell an
            // error from a finished walk. The increment also resets `ec` when it succeeds, which
            // clears whatever the calls in the body left there. After the loop `ec` therefore
            // speaks only of the walk itself.
            for (; !ec && it != end; it.increment(ec)) {
                const fs::path entry = it->path();
                if (IsInside(fs::weakly_canonical(entry, ec), skip)) {
                    // Keeps the walk from descending into the index folder. Its files would be
                    // skipped one by one anyway, so this only saves the visit.
                    if (it->is_directory(ec)) it.disable_recursion_pending();
                    continue;
                }
                const fs::file_status s = fs::status(entry, ec);
                // The status follows symbolic links, but the iterator by default does not enter
                // linked folders. Such a link is passed over here without its contents being
                // collected.
                if (fs::is_directory(s)) continue;
                // A socket, a pipe or a dangling link ends the whole collection instead of being
                // skipped, so a command does not run on a partial list without saying so.
                if (!fs::is_regular_file(s)) {
                    Error(io, "cannot read " + entry.string() + ": " +
                                  (ec ? ec.message() : std::string("not a regular file")));
                    return false;
                }
                if (!addFile(entry, entry)) return false;
            }
            if (ec) {
                Error(io, "cannot read " + arg + ": " + ec.message());
                return false;
            }
        } else if (fs::is_regular_file(status) || !mustExist) {
            if (!addFile(path, path)) return false;
        } else {
            // Tells three cases apart: something exists but is not a regular file, the lookup gave
            // an error, or the path is simply absent with no error set. The last falls back to the
            // system's text for a missing file.
            Error(io, "cannot read " + arg + ": " +
                          (fs::exists(status) ? std::string("not a regular file")
                           : ec               ? ec.message()
                                              : std::strerror(ENOENT)));
            return false;
        }
    }
    return true;
}

// Ends a buffered handle without deleting its stream.
struct BufferCloser {
    void operator()(BUFFIO_TAG* h) const { BuffIOCleanup(h, 0); }
};

}  // namespace

std::string DescribeResult(long result)
{
    // Cuts a sign-extended long to its low 32 bits, so that a negative result compares equal to
    // the unsigned codes in the tables.
    const auto code = static_cast<std::uint32_t>(result);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    const char* name = NameOf(kResults, std::size(kResults), code);
    // Check findings are stored as 16-bit codes but can arrive as results with 0x8004 in the upper
    // half. 0x8004F07C is not in kResults, so its lower half 0xF07C is looked up among the
    // findings. 0x8000F07C would fail the mask test and print as bare hex.
    if (name == nullptr && (code & 0xFFFF0000u) == 0x80040000u)
        if (const char* finding = NameOf(kFindings, std::size(kFindings), code & 0xFFFFu)) name = finding;
    return name != nullptr ? std::string(hex) + " (" + name + ")" : std::string(hex);
}

int IndexCommand(const Options& options, const std::string& dir, const std::vector<std::string>& paths,
                 Streams io)
{
    // The folder is made before the paths are collected, so a later failure can leave a new, empty
    // folder behind.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        Error(io, "cannot create " + dir + ": " + ec.message());
        return kExitFailed;
    }
    std::vector<DocumentKey> files;
    // All paths are collected before the tables are loaded, so a bad path costs no engine work.
    if (!CollectFiles(paths, dir, true, io, &files)) return kExitFailed;
    Session s(options, false, io);
    if (!Start(s, options, dir, io)) return kExitFailed;
    // Declared after the session, whose repository, tools and site it refers to, so it is
    // destroyed before them.
    kshost::IndexUpdate update(*s.repository, s.tools, &s.site);
    if (const HRESULT hr = update.Begin(static_cast<ULONG>(options.budget)); FAILED(hr))
        return EngineError(io, "cannot open the index", hr);
    // Replace rather than a plain add makes a repeated run over the same files update their
    // entries instead of doubling them. The first failure returns without Finish, which abandons
    // the documents already fed as well.
    for (const DocumentKey& key : files)
        if (const HRESULT hr = update.Replace(key); FAILED(hr))
            return EngineError(io, ("cannot index " + key.itemInfo).c_str(), hr);
    bool changed = false;
    if (const HRESULT hr = update.Finish(&changed); FAILED(hr)) return EngineError(io, "indexing failed", hr);
    // Counts the collected keys, so a file reached through two arguments counts twice.
    std::fprintf(io.out, "indexed %zu file%s into %s\n", files.size(), files.size() == 1 ? "" : "s",
                 dir.c_str());
    return kExitOk;
}

int RemoveCommand(const Options& options, const std::string& dir, const std::vector<std::string>& paths,
                  Streams io)
{
    if (!HasIndex(dir, io)) return kExitFailed;
    std::vector<DocumentKey> files;
    // Collected without the existence check, so files already deleted from disk can be taken out
    // of the index.
    if (!CollectFiles(paths, dir, false, io, &files)) return kExitFailed;
    Session s(options, false, io);
    if (!Start(s, options, dir, io)) return kExitFailed;
    kshost::IndexUpdate update(*s.repository, s.tools, &s.site);
    if (const HRESULT hr = update.Begin(static_cast<ULONG>(options.budget)); FAILED(hr))
        return EngineError(io, "cannot open the index", hr);
    std::size_t removed = 0;
    std::vector<std::string> missing;
    // An item that was not indexed is only noted, and the loop goes on. The other removals still
    // reach Finish and are kept, although the command then ends with the failure code. Only an
    // engine failure stops the loop and drops the whole update.
    for (const DocumentKey& key : files) {
        bool found = false;
        if (const HRESULT hr = update.Remove(key.group, key.item, &found); FAILED(hr))
            return EngineError(io, ("cannot remove " + key.itemInfo).c_str(), hr);
        if (found)
            ++removed;
        else
            missing.push_back(key.itemInfo);
    }
    bool changed = false;
    if (const HRESULT hr = update.Finish(&changed); FAILED(hr)) return EngineError(io, "removing failed", hr);
    std::fprintf(io.out, "removed %zu file%s from %s\n", removed, removed == 1 ? "" : "s", dir.c_str());
    // Printed after the summary, once the update is in place, so these lines do not mean that the
    // other removals failed.
    for (const std::string& m : missing)
        Error(io, "not in the index: " + m);
    return missing.empty() ? kExitOk : kExitFailed;
}

int SqueezeCommand(const Options& options, const std::string& dir, Streams io)
{
    if (!HasIndex(dir, io)) return kExitFailed;
    Session s(options, false, io);
    if (!Start(s, options, dir, io)) return kExitFailed;
    bool squeezed = false;
    // A folder without an incremental index is not a failure: `squeezed` stays false, another
    // message is printed and the exit code is still 0.
    if (const HRESULT hr = kshost::SqueezeIndexFolder(*s.repository, s.tools, &s.site, &squeezed); FAILED(hr))
        return EngineError(io, "squeeze failed", hr);
    std::fprintf(io.out, squeezed ? "squeezed %s into one main index\n" : "%s has nothing to squeeze\n",
                 dir.c_str());
    return kExitOk;
}

int CheckCommand(const Options& options, const std::string& dir, Streams io)
{
    if (!HasIndex(dir, io)) return kExitFailed;
    // The only command that builds its session in check mode.
    Session s(options, true, io);
    if (!Start(s, options, dir, io)) return kExitFailed;
    const HRESULT hr = kshost::CheckIndexFolder(*s.repository, s.tools, &s.site);
    // Findings are printed before the result is judged, so they appear whichever way the command
    // ends. Their codes are matched with the table as they are, without the masking DescribeResult
    // does on full results.
    for (const kshost::Finding& f : s.site.Findings()) {
        const char* name = NameOf(kFindings, std::size(kFindings), f.code);
        std::fprintf(io.out, "finding 0x%04X at %u: %s\n", f.code, f.position,
                     name != nullptr ? name : "unknown");
    }
    // Two success codes count as sound. Other results go to EngineError, which adds the code's
    // text.
    if (hr == KS_INDEX_OK || hr == KS_OK) {
        std::fprintf(io.out, "%s: the index is sound\n", dir.c_str());
        return kExitOk;
    }
    return EngineError(io, "the index is damaged", hr);
}

int StatsCommand(const Options&, const std::string& dir, Streams io)
{
    if (!HasIndex(dir, io)) return kExitFailed;
    kshost::IndexPair pair;
    if (const HRESULT hr = kshost::OpenIndexPair(dir, &pair); FAILED(hr))
        return EngineError(io, "cannot open", hr);
    const std::pair<const char*, IStream*> files[] = {{kshost::kMainIndexFile, pair.main.Get()},
                                                      {kshost::kIncIndexFile, pair.inc.Get()}};
    for (const auto& [name, stream] : files) {
        // A missing index file leaves its stream null, so a folder without an incremental index
        // prints only the main one.
        if (stream == nullptr) continue;
        BUFFIO_TAG* raw = nullptr;
        if (const HRESULT hr = BuffIOInit(stream, 10240, &raw); FAILED(hr)) return EngineError(io, name, hr);
        // Takes over the handle at once, so that the early returns below close it. The stream
        // stays with `pair`, which is declared outside the loop and outlives the handle.
        std::unique_ptr<BUFFIO_TAG, BufferCloser> idx(raw);
        auto info = std::make_unique<Idx_Information>();
        *info = Idx_Information{};
        if (const HRESULT hr = GetIdxFileInfo(idx.get(), info.get()); FAILED(hr))
            return EngineError(io, (std::string("cannot read ") + name).c_str(), hr);
        std::fprintf(io.out, "%s: version %u\n  packets:\n", name, info->version);
        // Slots run from 1 to 15, and one of length 0 is left out. The name comes from the type
        // stored in the slot, not from the slot's position.
        for (int slot = 1; slot <= 15; ++slot)
            if (info->lengths[slot] != 0)
                std::fprintf(io.out, "    %-12s %10u bytes\n", PacketName(info->types[slot]),
                             info->lengths[slot]);
        std::fprintf(io.out, "  numbers:\n");
        // The code of each entry is the index into `numbers`, so a new entry must stay within that
        // array.
        for (const CodeName& n : kInfoNumbers)
            std::fprintf(io.out, "    %-24s %u\n", n.name, info->numbers[n.code]);
        KS_IDX_IR* scratchRaw = nullptr;
        if (const HRESULT hr = InitIdxIR(&scratchRaw); FAILED(hr)) return EngineError(io, name, hr);
        // GetIdxAttrib needs this reader state beside the file handle. It is freed at the end of
        // each round, before the handle, because it is declared later.
        std::unique_ptr<KS_IDX_IR, decltype(&CleanupIdxIR)> scratch(scratchRaw, &CleanupIdxIR);
        tag_INDEX_ATTRIBUTES a{};
        if (const HRESULT hr = GetIdxAttrib(scratch.get(), idx.get(), &a); FAILED(hr))
            return EngineError(io, (std::string("cannot read the attributes of ") + name).c_str(), hr);
        std::fprintf(io.out,
                     "  attributes:\n    wordOptions %u, wordFlags %u, indexFlags %u, builderLevel %u, "
                     "builderParam %u, wordChunk %u, baseCount %u, mainDeletedCount %u, ownDeletedCount %u\n",
                     a.wordOptions, a.wordFlags, a.indexFlags, a.builderLevel, a.builderParam, a.wordChunk,
                     a.baseCount, a.mainDeletedCount, a.ownDeletedCount);
    }
    return kExitOk;
}

}  // namespace ksiftcli

namespace ksiftcli {

namespace {

// UTF-8 to UTF-16 for the query text; false for bytes that are not UTF-8.
bool ToUtf16(const std::string& text, std::u16string* out)
{
    // Takes one character per round. `i` stands on a lead byte at the top of the loop and moves
    // past the whole sequence at the bottom.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The number of continuation bytes, read from the top bits of the lead byte. 0x41 gives 0,
        // 0xC3 gives 1, 0xE2 gives 2 and 0xF0 gives 3. A stray continuation byte such as 0x80
        // gives -1.
        const int extra = lead < 0x80             ? 0
                          : (lead & 0xE0) == 0xC0 ? 1
                          : (lead & 0xF0) == 0xE0 ? 2
                          : (lead & 0xF8) == 0xF0 ? 3
                                                  : -1;
        // The last continuation byte must lie inside the text, or the loop below would read past
        // it. For a two-byte lead at the end of a one-byte text, 0 + 1 >= 1 rejects it. The added
        // 1 lets a plain ASCII byte at the end pass.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0))
            return false;
        // Keeps the payload bits of the lead: five, four or three of them for one, two or three
        // continuation bytes. For 0xC3 0xA9 the lead gives 3, and the loop makes (3 << 6) | 0x29 =
        // 0xE9.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        // Characters above the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is
        // 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
    }
    return true;
}

// Where the engine's parser stops in `text`, or -1 when it does not say.
long ParsePosition(IKSQuery* query, std::u16string text)
{
    ksift::ComPtr<IKSSyntax> syntax;
    if (FAILED(query->QueryInterface(IID_IKSSyntax, reinterpret_cast<void**>(syntax.Put()))) || !syntax)
        return -1;
    void* context = nullptr;
    if (FAILED(syntax->InitContext(nullptr, &context))) return -1;
    void* table = nullptr;
    ULONG position = 0;
    const HRESULT hr = syntax->Parse(reinterpret_cast<unsigned short*>(text.data()), &table, &position, 0, 0,
                                     context, nullptr);
    // The context is closed and a table freed whether or not the parse succeeded, so both happen
    // before the result is looked at.
    syntax->CloseContext(context);
    if (table != nullptr) KSFreeParseTable(table);
    // The position counts only when the parse fails. If the text parses, the search failed for
    // another reason, and -1 tells the caller to report the engine's result instead.
    return FAILED(hr) ? static_cast<long>(position) : -1;
}

// Prints why `text` cannot be searched, with a marker under the character at `position` (counted in
// UTF-16 units, as the parser counts); returns the exit code.
int QueryError(Streams io, const std::string& why, const std::string& text, const std::u16string& query16,
               std::size_t position)
{
    // Counts characters rather than units by leaving out low surrogates, so a pair takes one
    // column. Position 3 in "a", a pair and "b" gives two columns and puts the marker under "b". A
    // position past the end is cut to the text's length, which places the marker just after the
    // last character.
    std::size_t columns = 0;
    for (std::size_t i = 0; i < std::min(position, query16.size()); ++i)
        columns += (query16[i] < 0xDC00 || query16[i] > 0xDFFF) ? 1 : 0;
    Error(io, "the query cannot be read: " + why + "\n  " + text + "\n  " + std::string(columns, ' ') + "^");
    return kExitFailed;
}

}  // namespace

int QueryCommand(const Options& options, const std::string& dir, const std::string& text, unsigned long limit,
                 bool anyWord, Streams io)
{
    if (!HasIndex(dir, io)) return kExitFailed;
    std::u16string query16;
    // The length limit applies to UTF-16 units after conversion, so a character outside the 16-bit
    // range counts as two.
    if (!ToUtf16(text, &query16) || query16.empty() || query16.size() > 0xFFFF) {
        Error(io, "the query text is empty or not UTF-8");
        return kExitFailed;
    }
    // Runs before the tables are loaded. A mark found here ends the command with its own text and
    // position, and no search is made.
    if (const auto mark = FindSilentMark(query16))
        return QueryError(io, mark->text, text, query16, mark->position);
    Session s(options, false, io);
    if (!Start(s, options, dir, io)) return kExitFailed;
    kshost::IndexPair pair;
    if (const HRESULT hr = kshost::OpenIndexPair(dir, &pair); FAILED(hr))
        return EngineError(io, "cannot open", hr);

    auto query = ksift::ComPtr<IKSQuery>::Adopt(KSCreateIKSQuery217());
    auto retrieve = ksift::ComPtr<IKSRetrieve>::Adopt(KSCreateIKSRetrieve217());
    // The factories report failure only by a null pointer, so the result code is supplied here.
    if (!query || !retrieve) return EngineError(io, "cannot search", KS_E_OUTOFMEMORY);
    // The wrapper takes the query's place before Init, so that the setup, the search and the later
    // ParsePosition call all go through the same object.
    if (anyWord) {
        ksift::ComPtr<IKSQuery> flagged;
        if (const HRESULT hr = kshost::FlaggedQuery::Create(query.Get(), kshost::kParseDefaultOr, flagged.Put());
            FAILED(hr))
            return EngineError(io, "cannot search", hr);
        query = flagged;
    }
    // AddContent takes a writable buffer, so it gets a copy. `query16` stays as typed for locating
    // an error and drawing the marker.
    std::u16string content = query16;
    HRESULT hr = query->Init(s.tools.convert.Get(), &s.site);
    // Each step runs only if the ones before it succeeded, so `hr` holds the first failure when it
    // is tested.
    if (SUCCEEDED(hr)) hr = query->ClearContent();
    if (SUCCEEDED(hr)) hr = query->AddContent(reinterpret_cast<unsigned short*>(content.data()), 100);
    if (SUCCEEDED(hr)) hr = retrieve->Init(s.repository.get(), 1, nullptr);
    if (FAILED(hr)) return EngineError(io, "cannot prepare the query", hr);
    ULONG count = 0;
    ksift::ComPtr<IEnumKSDataItem> hits;
    hr = retrieve->EnumHits(pair.main.Get(), pair.inc.Get(), query.Get(), nullptr, &count, hits.Put());
    if (FAILED(hr)) {
        // The failed search gives no position, so the text is parsed once more just to find where
        // the parser stops.
        const long position = ParsePosition(query.Get(), query16);
        if (position < 0) return EngineError(io, "the search failed", hr);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        const std::string words = QueryFailureText(hr, query16);
        // Yields the hex code, the explanation in parentheses when there is one, then the
        // position. The position counts UTF-16 units from 0, so it can exceed the column of the
        // marker.
        const std::string why = std::string(code) + (words.empty() ? "" : " (" + words + ")") +
                                " at position " + std::to_string(position);
        return QueryError(io, why, text, query16, static_cast<std::size_t>(position));
    }
    // Prints the engine's count, which `limit` does not cut. With a limit of 0 this is the only
    // line.
    std::fprintf(io.out, "%u hit%s\n", static_cast<unsigned>(count), count == 1 ? "" : "s");
    for (unsigned long shown = 0; hits && shown < limit; ++shown) {
        // Declared inside the loop, so that each item is released before the next one is fetched.
        ksift::ComPtr<IKSDataItem> item;
        ULONG fetched = 0;
        hr = hits->Next(1, item.Put(), &fetched);
        if (FAILED(hr)) return EngineError(io, "reading the hits failed", hr);
        // The enumerator may run out before `limit` is reached, which ends the list without an
        // error.
        if (fetched == 0 || !item) break;
        ULONG relevance = 0;
        item->GetRelevance(&relevance);
        std::fprintf(io.out, "%6u  %s\n", static_cast<unsigned>(relevance),
                     kshost::ReadBlob(item.Get(), &IKSDataItem::GetItemInfo).c_str());
    }
    return kExitOk;
}

int WordsCommand(const Options& options, const std::string& dir, Streams io)
{
    if (!HasIndex(dir, io)) return kExitFailed;
    kshost::IndexPair pair;
    if (const HRESULT hr = kshost::OpenIndexPair(dir, &pair); FAILED(hr))
        return EngineError(io, "cannot open", hr);
    const std::pair<const char*, IStream*> files[] = {{kshost::kMainIndexFile, pair.main.Get()},
                                                      {kshost::kIncIndexFile, pair.inc.Get()}};
    for (const auto& [name, stream] : files) {
        if (stream == nullptr) continue;
        // Each index file gets a fresh enumerator, so no position carries over from the main index
        // to the incremental one.
        auto words = ksift::ComPtr<IKSEnumWordList>::Adopt(KSCreateIKSEnumWordList217());
        if (!words) return EngineError(io, name, KS_E_OUTOFMEMORY);
        ULONG unused = 0;
        if (const HRESULT hr = words->Init(stream, &unused, 0, nullptr); FAILED(hr))
            return EngineError(io, (std::string("cannot read the word list of ") + name).c_str(), hr);
        unsigned long records = 0;
        for (;;) {
            KS_ENUMWORDLIST_INFO record{};
            // Next takes an array of record pointers. This single pointer serves as an array of
            // one, matching the count of 1 passed with it.
            KS_ENUMWORDLIST_INFO* slot = &record;
            ULONG fetched = 0;
            const HRESULT hr = words->Next(1, &slot, &fetched);
            if (FAILED(hr))
                return EngineError(io, (std::string("the word list of ") + name + " is damaged").c_str(), hr);
            // S_FALSE is a success code that FAILED does not catch, so the end of the list needs
            // its own test. The check stands before the increment, so the closing call is not
            // counted as a record.
            if (hr == S_FALSE || fetched == 0) break;
            ++records;
        }
        std::fprintf(io.out, "%s: %lu word records\n", name, records);
    }
    return kExitOk;
}

}  // namespace ksiftcli
