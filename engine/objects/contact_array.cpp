// Contact arrays: handles holding several contacts, one use each.
#include <map>
#include <mutex>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "engine/objects/item_record.h"
#include "engine/objects/qp_contacts.h"
#include "engine/session/result_names.h"
#include "server/base/memory_manager.h"

using namespace qpenv;

namespace {

std::mutex g_arrayLock;
// Keyed by the array's own handle; both the map and its vectors are touched only under
// g_arrayLock.
std::map<MM_VOID, std::vector<MM_VOID>> g_arrays;

}  // namespace

namespace qpenv {

uint32_t QPMakeContactArray(const std::vector<MM_VOID>& contacts, MM_VOID* array)
{
    // The block's contents are not used here: it is allocated for a handle no other live array
    // shares.
    MM_VOID self = KtrmmAlloc(sizeof(void*), true);
    if (self == nullptr) return kNoMemory;
    std::lock_guard guard(g_arrayLock);
    // Copies the handles without adding uses, so the array takes over the caller's.
    g_arrays.emplace(self, contacts);
    *array = self;
    return 0;
}

}  // namespace qpenv

QPResultCode QPGetContactFromContactArray(QPContactArrayHandle array, uint32_t index, QPContactHandle* contact)
{
    if (contact == nullptr) return QP_ERR_BAD_PARAMETER;
    *contact = nullptr;
    MM_VOID entry = nullptr;
    {
        std::lock_guard guard(g_arrayLock);
        const auto found = g_arrays.find(array);
        if (found == g_arrays.end()) return QP_ERR_BAD_PARAMETER;
        if (index >= found->second.size()) return QP_ERR_INDEX_RANGE;
        // Copied out so that QPCopyContact runs without the array lock.
        entry = found->second[index];
    }
    *contact = QPCopyContact(entry);
    return *contact != nullptr ? 0 : QP_ERR_NOT_FOUND;
}

QPResultCode QPReleaseContactArray(QPContactArrayHandle* array)
{
    if (array == nullptr || *array == nullptr) return QP_ERR_BAD_PARAMETER;
    std::vector<MM_VOID> entries;
    {
        std::lock_guard guard(g_arrayLock);
        const auto found = g_arrays.find(*array);
        if (found == g_arrays.end()) return QP_ERR_BAD_PARAMETER;
        // Taken out under the lock and released after it; a second release of the same handle
        // finds no entry and fails.
        entries = std::move(found->second);
        g_arrays.erase(found);
    }
    for (MM_VOID& entry : entries) QPReleaseContact(&entry);
    // Freed after the entry is erased: a new array given the same handle would otherwise meet the
    // old key, and emplace would insert nothing.
    KtrmmFree(*array);
    *array = nullptr;
    return 0;
}
