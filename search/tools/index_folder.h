// An index folder kept as the archive keeps its indexes: the main index "main.idx" and the
// incremental index "main.inc" beside the temporary streams of the engine, updated through the
// indexer object in the archive's calling order. New index files replace the old ones by rename,
// only after the engine succeeded, so a failed run leaves the index as it was. Shared by the ksift
// tool and the search benchmark; one thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/ksift.h"
#include "search/tools/file_host.h"

#include <string>

namespace kshost {

inline constexpr const char* kMainIndexFile = "main.idx";
inline constexpr const char* kIncIndexFile = "main.inc";
// The archive's indexer memory: its 16 MiB less the 192 KiB it keeps back.
inline constexpr ULONG kArchiveBudget = 0x1000000u - 0x30000u;
// Progress is reported after every this many units of a check.
inline constexpr std::uint32_t kCheckInterval = 5;

// The engine's character converter, loaded from a conversion-table file, and its detector.
struct EngineTools {
    ksift::ComPtr<IKSCharConvert> convert;
    ksift::ComPtr<IKSDetect> detect;
};
// Loads the tables at `tablesPath` into *out. Fails with ErrnoFailure when the file cannot be opened,
// 0x8000F000 when an engine object cannot be made, or the converter's Init failure.
HRESULT LoadEngineTools(const std::string& tablesPath, EngineTools* out);

// The archive's attributes for a new index.
tag_INDEX_ATTRIBUTES ArchiveAttributes();

// The index pair of a folder: the main index opened for reading, the incremental index for reading
// and writing, as the archive opens them; a missing file stays null.
struct IndexPair {
    ksift::ComPtr<IStream> main;
    ksift::ComPtr<IStream> inc;
};
// Fails with ErrnoFailure when a file exists but cannot be opened.
HRESULT OpenIndexPair(const std::string& folder, IndexPair* out);

// One document of an update: its group and item IDs and infos.
struct DocumentKey {
    std::string group, groupInfo, item, itemInfo;
};

// One update of the folder's index: items added (replacing an indexed item of the same group and item
// ID) and removed in direct mode, then one Generate whose new index is renamed over "main.idx" (a new
// index) or "main.inc". An update that is never finished leaves the files as they were.
class IndexUpdate {
  public:
    IndexUpdate(FileRepository& repository, EngineTools& tools, IKSNotifySite* site);

    // Starts the indexer on the folder's pair with `budget` bytes; a new index gets the archive's
    // attributes. The engine's or the file system's failure.
    HRESULT Begin(ULONG budget);
    // Indexes the document, whose bytes the repository serves, in place of an indexed one.
    HRESULT Replace(const DocumentKey& key);
    // Removes the item; *found tells whether it was indexed.
    HRESULT Remove(const std::string& group, const std::string& item, bool* found);
    // Generates the new index and puts it in place. *changed is false when the engine had nothing to
    // write. The engine's or the file system's failure (then the old files stay).
    HRESULT Finish(bool* changed);

  private:
    ksift::ComPtr<IKSDataItem> MakeItem(const DocumentKey& key, HRESULT* hr);

    FileRepository& m_repository;
    EngineTools& m_tools;
    IKSNotifySite* m_site;
    IndexPair m_pair;
    ksift::ComPtr<IKSIndexer> m_indexer;
};

// Squeezes the incremental index into the main index (Squeeze(4)): the result replaces "main.idx" and
// "main.inc" is removed. *squeezed is false when there is no incremental index.
HRESULT SqueezeIndexFolder(FileRepository& repository, EngineTools& tools, IKSNotifySite* site,
                           bool* squeezed);

// Runs every check on the folder's pair (the incremental index too when there is one) with the
// archive's options; findings go to `site`. 0x00040000 when the index is sound, else the check's result.
HRESULT CheckIndexFolder(FileRepository& repository, EngineTools& tools, IKSNotifySite* site);

// Moves the finished file `from` over `to` in the same folder, durably.
HRESULT InstallFile(const std::string& from, const std::string& to);

}  // namespace kshost
