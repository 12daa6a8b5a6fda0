// The table of paths open in this process and its sharing rules: an open that would break the sharing mode
// of an earlier open of the same path text is refused before the system is asked.
#include <string>
#include <unordered_map>

#include "server/base/file_internal.h"
#include "server/base/result_codes.h"
#include "server/base/semaphore.h"

namespace ktrio {

namespace {

struct Entry {
    ShareMode mode;  // the sharing mode of the open that created the entry
    uint32_t count;  // opens of the path
};

struct OpenTable {
    OpenTable() { createResult = VhbMSemCreate(&sem); }

    VHB_MSEM sem = nullptr;
    RESULT createResult = QP_OK;
    std::unordered_map<std::string, Entry> entries;
};

// Made at the first use and kept for the life of the process, so that files closed while the process ends
// still find it.
OpenTable& Table()
{
    static OpenTable* table = new OpenTable;
    return *table;
}

// True when an open with `flags` and `mode` may join the opens already recorded in `entry`.
bool MayShare(const Entry& entry, uint16_t flags, ShareMode mode)
{
    if (flags & KTRIO_OPEN_EXCLUSIVE) return false;
    if (entry.mode == ShareMode::DenyAll || mode == ShareMode::DenyAll) return false;
    if (entry.mode == ShareMode::None && mode == ShareMode::DenyWrite) return false;
    if (entry.mode == ShareMode::DenyWrite && !(flags & KTRIO_OPEN_READ)) return false;
    return true;
}

}  // namespace

RESULT OpenTableEnter(std::string_view path, uint16_t flags, ShareMode mode)
{
    OpenTable& table = Table();
    if (table.createResult != QP_OK) return table.createResult;
    VhbMSemGuard lock(&table.sem);
    if (!lock.owns()) return lock.result();
    auto it = table.entries.find(std::string(path));
    if (it == table.entries.end()) {
        table.entries.emplace(std::string(path), Entry{mode, 1});
        return QP_OK;
    }
    if (!MayShare(it->second, flags, mode)) return KTRIO_ERR_ACCESS;
    ++it->second.count;
    return QP_OK;
}

void OpenTableLeave(std::string_view path)
{
    OpenTable& table = Table();
    if (table.createResult != QP_OK) return;
    VhbMSemGuard lock(&table.sem);
    if (!lock.owns()) return;
    auto it = table.entries.find(std::string(path));
    if (it == table.entries.end()) return;
    if (--it->second.count == 0) table.entries.erase(it);
}

uint32_t OpenTableCount(std::string_view path)
{
    OpenTable& table = Table();
    VhbMSemGuard lock(&table.sem);
    if (!lock.owns()) return 0;
    auto it = table.entries.find(std::string(path));
    return it == table.entries.end() ? 0 : it->second.count;
}

size_t OpenTableSize()
{
    OpenTable& table = Table();
    VhbMSemGuard lock(&table.sem);
    if (!lock.owns()) return 0;
    return table.entries.size();
}

}  // namespace ktrio
