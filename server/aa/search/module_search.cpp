// The archive module's wrappers of the index manager's count and search.
#include "server/aa/search/module_search.h"

#include "server/aa/archive/conversation_storage.h"
#include "server/aa/index/index_manager.h"

namespace {

// The rebuild code is compared whole, the others by their low 16 bits, so the same failure is
// recognised whichever layer's class it carries. Whatever is left becomes a plain search failure.
RESULT ArchiveCode(IndexLayerStatus rc)
{
    if (rc == ksadmin::kRebuildRunning) return ARC_ERR_REBUILDING;
    if ((static_cast<uint32_t>(rc) & 0xFFFFu) == 0xF000u) return ARC_ERR_MEMORY;
    if ((static_cast<uint32_t>(rc) & 0xFFFFu) == 0xF0CFu) return ARC_ERR_RESULTS_TOO_BIG;
    return ARC_ERR_SEARCH;
}

}  // namespace

RESULT QPArcCountHits(ArchiveModule* module, const char* query, uint32_t length, uint32_t* count)
{
    if (module == nullptr || query == nullptr || count == nullptr) return ARC_ERR_ARGUMENT;
    *count = 0;
    if (module->indexAdmin == nullptr) return ARC_ERR_INDEXES;
    const IndexLayerStatus rc = module->indexAdmin->CountHits(query, length, count);
    // Failure codes are negative; zero and above count as success.
    if (rc >= 0) return 0;
    const RESULT code = ArchiveCode(rc);
    // A count fills no buffer, so "too big" would tell its caller to retry with a larger one for
    // nothing.
    return code == ARC_ERR_RESULTS_TOO_BIG ? ARC_ERR_SEARCH : code;
}

RESULT QPArcSearchIndexes(ArchiveModule* module, const char* query, uint32_t length, uint32_t first,
                          uint32_t count, uint32_t* returned, char* buffer, uint32_t* capacity)
{
    if (module == nullptr || query == nullptr || returned == nullptr || capacity == nullptr)
        return ARC_ERR_ARGUMENT;
    *returned = 0;
    if (module->indexAdmin == nullptr) return ARC_ERR_INDEXES;
    // One byte stays free for the terminator.
    uint32_t size = buffer != nullptr && *capacity > 0 ? *capacity - 1 : 0;
    const IndexLayerStatus rc =
        module->indexAdmin->Search(query, length, first, count, returned, size > 0 ? buffer : nullptr, &size);
    if (rc < 0) {
        const RESULT code = ArchiveCode(rc);
        // The terminator's byte is added back: a page of 5000 bytes sets *capacity to 5001, and a
        // second call with that leaves exactly 5000 for the page.
        if (code == ARC_ERR_RESULTS_TOO_BIG) *capacity = size + 1;
        return code;
    }
    // A null or one-byte buffer is passed on as null, which Search answers with the too-big code
    // at best, so a buffer with room for the terminator exists here.
    buffer[size] = '\0';
    *capacity = size + 1;
    return 0;
}
