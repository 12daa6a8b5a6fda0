// The privacy lists: the users allowed and the users denied, as the options sheet edits them. Each row
// holds a contact (with one reference) and its shown name, or stands for "everyone else" (the users not
// listed, who are allowed or denied by the server's default). The editor marks rows added or removed;
// saving sends only those changes. Two lists exist for the whole process. Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

class CPrivacyEntry {
  public:
    CPrivacyEntry() = default;
    CPrivacyEntry(const CPrivacyEntry&) = delete;
    CPrivacyEntry& operator=(const CPrivacyEntry&) = delete;
    // Releases the contact only while a user is logged in: after log-off the provider that made it may
    // be gone, and the reference is dropped without a call.
    ~CPrivacyEntry();

    qpcom::ComPtr<IQPContact> contact;  // null in the everyone-else row
    std::wstring name;                  // the contact's shown name; empty in the everyone-else row
    long locked = 0;                    // as the server gave it
    long added = 0;                     // marks of the editor
    long removed = 0;
    long everyoneElse = 0;
};

class CPrivacyList {
  public:
    // Removes and deletes every row.
    void DeleteAll() { rows_.clear(); }
    CPrivacyEntry& Append(std::unique_ptr<CPrivacyEntry> row) { return *rows_.emplace_back(std::move(row)); }
    size_t Count() const { return rows_.size(); }
    CPrivacyEntry& At(size_t index) { return *rows_[index]; }
    // The everyone-else row, or null.
    CPrivacyEntry* EveryoneElse();

  private:
    std::vector<std::unique_ptr<CPrivacyEntry>> rows_;
};

// The process's two lists.
CPrivacyList& PrivacyAllowedList();
CPrivacyList& PrivacyDeniedList();

}  // namespace qpcl
