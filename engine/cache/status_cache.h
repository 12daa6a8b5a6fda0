// What a session knows about other directory users, keyed by DN without regard to case: presence status,
// status text and details (the attributes "getdetails" returns). Events, the login and replies fill it; a
// lost connection forgets statuses and texts but keeps details. Also the session's server record.
//
// Thread safety: the list has its own lock and each record its own; no record lock is held while the list
// lock is taken, and none during a request.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/base/fields.h"

namespace qpenv {

// One cached user.
struct StatusRecord {
    StatusRecord(std::string dnText, uint16_t statusValue, std::optional<std::string> statusText);
    ~StatusRecord();
    StatusRecord(const StatusRecord&) = delete;
    StatusRecord& operator=(const StatusRecord&) = delete;

    uint16_t uses = 1;    // kept by the contact code
    std::mutex lock;      // guards the members below
    FIELD* details = nullptr;  // none until fetched
    std::string dn;
    uint16_t status = 0;  // 0: none known
    bool known = false;   // a status came from an event, the login or a "getstatus" reply
    std::optional<std::string> text;
    std::time_t made = 0;
};

class StatusCache {
  public:
    // The record of `dn`, or null.
    std::shared_ptr<StatusRecord> Find(const std::string& dn) const;
    // Inserts `record` under its DN (a record already there for that DN is replaced).
    void Insert(std::shared_ptr<StatusRecord> record);
    void Remove(const std::shared_ptr<StatusRecord>& record);
    // The record of `dn`, made empty (status 0, no text, no details) and inserted when missing.
    std::shared_ptr<StatusRecord> FindOrMake(const std::string& dn);
    // Every record: status 0, not known, no text; details stay.
    void Clear();
    // The DN of the first record whose details name `userId` as the first value of "CN" and, when `host` is
    // given, `host` as their default host name (both without regard to case); none when no record matches.
    std::optional<std::string> FindByUserId(const std::string& userId, const char* host) const;
    // Every record (for the owner's teardown and tests).
    std::vector<std::shared_ptr<StatusRecord>> All() const;

  private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<StatusRecord>> records_;
};

// The first value of a text field of `fields` (a multi-valued field gives its first value); none when the
// field is absent. *empty is set for a multi-valued field without values; *notText for a field whose type
// is not text.
std::optional<std::string> FirstTextValue(FIELD* fields, const char* tag, bool* empty = nullptr,
                                          bool* notText = nullptr);

}  // namespace qpenv
