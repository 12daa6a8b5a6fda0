// The index folder kept in the archive's way.
#include "search/tools/index_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kshost {

namespace {

// Updates, squeezes and checks a folder that holds a main index and an incremental one, either of
// which may be absent. Each operation opens the pair, gives the streams to a new indexer and lets
// the engine work through the repository. Where the engine returns a moniker, the indexer and old
// streams are released and the moniker's file is renamed over the index name. An update runs in
// the order Begin, any number of Replace and Remove calls, then Finish, which drops the indexer
// and so ends the update.
constexpr ULONG kDirectFlags = 6;       // direct mode, word-stream option 4
constexpr ULONG kDetectFormat = 253;    // the format is found by detection
constexpr ULONG kTableCache = 0x30000;  // the converter's cache, as the archive gives it
constexpr ULONG kSqueezeAndMerge = 4;   // squeeze, merge into the main index, squeeze again
// The creation functions report failure only as a null pointer, so this stands in as the result.
constexpr HRESULT kNoObject = KS_E_OUTOFMEMORY;

// A blob over the bytes of `s`, which must outlive it.
__tagVARLENDATA Blob(const std::string& s)
{
    return {static_cast<std::uint16_t>(s.size()),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(s.data()))};
}

std::string PathOf(const FileRepository& repository, const char* file)
{
    return repository.Folder() + "/" + file;
}

// The path of a moniker the engine returned: one of this host's.
std::string MonikerPath(IKSMoniker* moniker)
{
    // The cast holds only while the indexer is given a FileRepository, whose monikers are
    // FileMonikers. Ask for the path after the engine has created the stream, since that step may
    // move the moniker to a new unique name.
    return static_cast<FileMoniker*>(moniker)->Path();
}

HRESULT OpenIfPresent(const std::string& path, ULONG mode, ksift::ComPtr<IStream>* out)
{
    // Only ENOENT counts as absence, which is S_OK with *out left empty, so callers test the
    // pointer. After any other access failure the open below is still tried and reports its own
    // error.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return S_OK;
    return FileStream::Open(path, mode, out->Put());
}

bool SyncPath(const std::string& path, int flags)
{
    // A fresh descriptor is enough, since fsync flushes the file itself and not just what this
    // descriptor wrote; `flags` lets the same code serve directories.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

HRESULT LoadEngineTools(const std::string& tablesPath, EngineTools* out)
{
    ksift::ComPtr<IStream> tables;
    // Opened first, so a missing tables file fails before an engine object is made and leaves *out
    // untouched.
    if (const HRESULT hr = FileStream::Open(tablesPath, 0, tables.Put()); FAILED(hr)) return hr;
    out->convert = ksift::ComPtr<IKSCharConvert>::Adopt(KSCreateIKSCharConvert217());
    out->detect = ksift::ComPtr<IKSDetect>::Adopt(KSCreateIKSDetect217());
    if (!out->convert || !out->detect) return kNoObject;
    return out->convert->Init(kTableCache, tables.Get());
}

tag_INDEX_ATTRIBUTES ArchiveAttributes()
{
    // The braces zero the whole structure, so a field not set below reaches the engine as 0.
    tag_INDEX_ATTRIBUTES a{};
    a.titleLength = 0;
    a.title = nullptr;
    a.wordOptions = 15;
    a.wordFlags = 1;
    a.indexFlags = 15;
    a.builderLevel = 1;
    a.builderParam = 10;
    a.wordChunk = 4;
    a.baseCount = 0;
    return a;
}

HRESULT OpenIndexPair(const std::string& folder, IndexPair* out)
{
    if (const HRESULT hr = OpenIfPresent(folder + "/" + kMainIndexFile, 0, &out->main); FAILED(hr)) return hr;
    // The incremental index is opened for writing too, unlike the main one, which changes here
    // only by being replaced as a whole file.
    return OpenIfPresent(folder + "/" + kIncIndexFile, kModeReadWrite, &out->inc);
}

HRESULT InstallFile(const std::string& from, const std::string& to)
{
    // The bytes must reach the disk before the rename; otherwise a crash could leave the index
    // name on a file with missing contents.
    if (!SyncPath(from, O_RDONLY)) return ErrnoFailure(errno);
    // The rename replaces `to` in one step, so another process opening that name finds either the
    // old index or the new one.
    if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoFailure(errno);
    const std::size_t slash = to.rfind('/');
    // Syncing the folder makes the rename itself durable: for "/idx/a" that is "/idx", and for a
    // bare name ".". The result is not used because the new file is already in place.
    SyncPath(slash == std::string::npos ? "." : to.substr(0, slash), O_RDONLY | O_DIRECTORY);
    return S_OK;
}

// ---- IndexUpdate ---------------------------------------------------------------------------------

IndexUpdate::IndexUpdate(FileRepository& repository, EngineTools& tools, IKSNotifySite* site)
    : m_repository(repository), m_tools(tools), m_site(site)
{
}

HRESULT IndexUpdate::Begin(ULONG budget)
{
    if (const HRESULT hr = OpenIndexPair(m_repository.Folder(), &m_pair); FAILED(hr)) return hr;
    m_indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
    if (!m_indexer) return kNoObject;
    if (const HRESULT hr = m_indexer->Init(m_pair.main.Get(), m_pair.inc.Get(), &m_repository, kDirectFlags,
                                           budget, m_site, m_tools.convert.Get());
        FAILED(hr))
        return hr;
    // Attributes are set only when there is no main index, even if an incremental one was found.
    if (m_pair.main) return S_OK;
    tag_INDEX_ATTRIBUTES attributes = ArchiveAttributes();
    return m_indexer->SetIndexAttributes(&attributes);
}

ksift::ComPtr<IKSDataItem> IndexUpdate::MakeItem(const DocumentKey& key, HRESULT* hr)
{
    auto item = ksift::ComPtr<IKSDataItem>::Adopt(KSCreateIKSDataItem217());
    if (!item) {
        *hr = kNoObject;
        return item;
    }
    *hr = item->Init(&m_repository, m_tools.convert.Get(), m_tools.detect.Get());
    // A null item always comes with a failure in *hr, so callers test the item and return hr.
    if (FAILED(*hr)) return {};
    __tagVARLENDATA group = Blob(key.group), groupInfo = Blob(key.groupInfo), id = Blob(key.item),
                    info = Blob(key.itemInfo);
    item->SetGroupID(&group);
    // Empty info is left unset, while the IDs are set even when empty; an empty key thus gives the
    // blank item that MatchDataItem takes as its second argument.
    if (!key.groupInfo.empty()) item->SetGroupInfo(&groupInfo);
    item->SetItemID(&id);
    if (!key.itemInfo.empty()) item->SetItemInfo(&info);
    item->SetDocumentFormat(kDetectFormat);
    return item;
}

HRESULT IndexUpdate::Replace(const DocumentKey& key)
{
    HRESULT hr = S_OK;
    ksift::ComPtr<IKSDataItem> item = MakeItem(key, &hr);
    if (!item) return hr;
    // Both items are made before the index is touched, so a failure to make one cannot leave the
    // old entry deleted.
    ksift::ComPtr<IKSDataItem> found = MakeItem({}, &hr);
    if (!found) return hr;
    hr = m_indexer->MatchDataItem(item.Get(), found.Get());
    if (FAILED(hr)) return hr;
    // Three outcomes: a failure has already returned, S_OK means a match to delete, and any other
    // success means the document is new and is just added.
    if (hr == S_OK) {
        // The null argument names no item, so the deletion relies on the match just made; keep
        // other indexer calls from coming between them.
        if (hr = m_indexer->DeleteDataItem(nullptr); FAILED(hr)) return hr;
    }
    return m_indexer->AddDataItem(item.Get());
}

HRESULT IndexUpdate::Remove(const std::string& group, const std::string& itemID, bool* found)
{
    *found = false;
    HRESULT hr = S_OK;
    ksift::ComPtr<IKSDataItem> item = MakeItem({group, {}, itemID, {}}, &hr);
    if (!item) return hr;
    ksift::ComPtr<IKSDataItem> match = MakeItem({}, &hr);
    if (!match) return hr;
    hr = m_indexer->MatchDataItem(item.Get(), match.Get());
    // No match is not an error: the result is S_OK and *found stays false.
    if (FAILED(hr) || hr != S_OK) return FAILED(hr) ? hr : S_OK;
    hr = m_indexer->DeleteDataItem(nullptr);
    *found = hr == S_OK;
    // Other success codes become S_OK, so *found is what tells whether an entry was deleted.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT IndexUpdate::Finish(bool* changed)
{
    *changed = false;
    ksift::ComPtr<IKSMoniker> newMain, newInc;
    // The result is checked only after the releases below, so the indexer is gone even when
    // Generate fails.
    const HRESULT hr = m_indexer->Generate(nullptr, newMain.Put(), newInc.Put());
    // The indexer and the old streams go before the files are replaced.
    m_indexer.Reset();
    m_pair = {};
    if (FAILED(hr)) return hr;
    // A new main index takes precedence: when there is one, newInc is not looked at.
    if (newMain) {
        *changed = true;
        return InstallFile(MonikerPath(newMain.Get()), PathOf(m_repository, kMainIndexFile));
    }
    if (newInc) {
        *changed = true;
        return InstallFile(MonikerPath(newInc.Get()), PathOf(m_repository, kIncIndexFile));
    }
    // Neither moniker was given, so the files stay as they are and *changed stays false.
    return S_OK;
}

// ---- Squeeze and check ---------------------------------------------------------------------------

HRESULT SqueezeIndexFolder(FileRepository& repository, EngineTools& tools, IKSNotifySite* site,
                           bool* squeezed)
{
    *squeezed = false;
    IndexPair pair;
    if (const HRESULT hr = OpenIndexPair(repository.Folder(), &pair); FAILED(hr)) return hr;
    // Without an incremental index there is nothing to merge, so the main index is left alone.
    if (!pair.inc) return S_OK;
    auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
    if (!indexer) return kNoObject;
    HRESULT hr = indexer->Init(pair.main.Get(), pair.inc.Get(), &repository, kDirectFlags, kArchiveBudget,
                               site, tools.convert.Get());
    ksift::ComPtr<IKSMoniker> result;
    // A failed Init skips the squeeze but still passes through the releases below.
    if (SUCCEEDED(hr)) hr = indexer->Squeeze(kSqueezeAndMerge, result.Put());
    indexer.Reset();
    pair = {};
    if (FAILED(hr)) return hr;
    if (!result) return S_OK;
    if (hr = InstallFile(MonikerPath(result.Get()), PathOf(repository, kMainIndexFile)); FAILED(hr))
        return hr;
    // The incremental file goes only once the merged main index is in place, so a failed install
    // keeps it.
    if (::unlink(PathOf(repository, kIncIndexFile).c_str()) != 0) return ErrnoFailure(errno);
    *squeezed = true;
    return S_OK;
}

HRESULT CheckIndexFolder(FileRepository& repository, EngineTools& tools, IKSNotifySite* site)
{
    IndexPair pair;
    if (const HRESULT hr = OpenIndexPair(repository.Folder(), &pair); FAILED(hr)) return hr;
    // Declared after `pair`, the indexer is destroyed before the streams on every return path.
    auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
    if (!indexer) return kNoObject;
    // Every check on both indexes; an index without its incremental part is checked alone.
    __MIDL_IKSIndexer_0002 options{0, kCheckInterval, 0x0FFF, pair.inc ? 0x30000u : 0x10000u};
    if (const HRESULT hr = indexer->Init(pair.main.Get(), pair.inc.Get(), &repository, kDirectFlags,
                                         kArchiveBudget, site, tools.convert.Get());
        FAILED(hr))
        return hr;
    // The last option matches the streams passed: 0x30000 is 0x10000 | 0x20000, and the 0x20000
    // bit is set only when pair.inc is not null.
    return indexer->CheckIdxEx(pair.main.Get(), pair.inc.Get(), site, &options);
}

}  // namespace kshost
