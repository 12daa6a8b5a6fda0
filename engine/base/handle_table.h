// The records behind one kind of counted engine handle (conferences, messages, files, events): each handle
// is a memory-manager block that stands for its record, with a use count. A handle that is not (or no
// longer) in the table is refused rather than followed. Thread safety: every member takes the table lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "server/base/memory_manager.h"

namespace qpenv {

template <typename Record>
class HandleTable {
  public:
    // A new handle for `record` with one use; null when no block can be had.
    MM_VOID Add(std::shared_ptr<Record> record)
    {
        MM_VOID handle = KtrmmAlloc(sizeof(void*), true);
        if (handle == nullptr) return nullptr;
        std::lock_guard guard(lock_);
        entries_.emplace(handle, Entry{std::move(record), 1});
        return handle;
    }
    // The record of a live handle, or null.
    std::shared_ptr<Record> Find(MM_VOID handle) const
    {
        if (handle == nullptr) return nullptr;
        std::lock_guard guard(lock_);
        const auto found = entries_.find(handle);
        return found == entries_.end() ? nullptr : found->second.record;
    }
    // One use more; false for an unknown handle.
    bool Retain(MM_VOID handle)
    {
        std::lock_guard guard(lock_);
        const auto found = entries_.find(handle);
        if (found == entries_.end()) return false;
        ++found->second.uses;
        return true;
    }
    // One use less; at none the handle is freed and its record handed to *last (else *last is null), so
    // that the caller lets go of what the record holds. False for an unknown handle.
    bool Release(MM_VOID handle, std::shared_ptr<Record>* last)
    {
        last->reset();
        {
            std::lock_guard guard(lock_);
            const auto found = entries_.find(handle);
            if (found == entries_.end()) return false;
            if (found->second.uses > 1) {
                --found->second.uses;
                return true;
            }
            *last = std::move(found->second.record);
            entries_.erase(found);
        }
        KtrmmFree(handle);
        return true;
    }
    // Every live handle with its record (a snapshot).
    std::vector<std::pair<MM_VOID, std::shared_ptr<Record>>> All() const
    {
        std::lock_guard guard(lock_);
        std::vector<std::pair<MM_VOID, std::shared_ptr<Record>>> all;
        for (const auto& [handle, entry] : entries_) all.emplace_back(handle, entry.record);
        return all;
    }

  private:
    struct Entry {
        std::shared_ptr<Record> record;
        uint32_t uses;
    };
    mutable std::mutex lock_;
    std::map<MM_VOID, Entry> entries_;
};

}  // namespace qpenv
