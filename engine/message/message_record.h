// Messages and file offers of a conference: the records behind QPMessageHandle and QPFileHandle, made by
// the application (outgoing) or by the event decoder (incoming). Each holds one use of its conference.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/wire/client_result_codes.h"
#include "engine/conference/conference_record.h"

using QPMessageHandle = MM_VOID;
using QPFileHandle = MM_VOID;

namespace qpenv {

// Largest message text, its terminator included, in UTF-8 bytes.
inline constexpr size_t kMessageMaxBytes = 4096;
inline constexpr uint32_t kMessageEmpty = 0xD12E;
inline constexpr uint32_t kFileTooLarge = 0xD12A;
inline constexpr uint32_t kNoFileTransfer = 0xD11C;

struct MessageRecord {
    std::weak_ptr<UserRecord> owner;
    QPConferenceHandle conference = nullptr;
    uint32_t time = 0;
    std::string sender;
    std::optional<std::string> body;
    std::optional<std::string> plain;
    uint32_t type = 0;
};

struct FileRecord {
    std::weak_ptr<UserRecord> owner;
    QPConferenceHandle conference = nullptr;
    std::string name;
    uint32_t size = 0;
    uint32_t time = 0;
    std::string sender;
};

// A new message (or file offer) that takes over the conference use `conference` holds.
uint32_t NewMessage(std::shared_ptr<MessageRecord> record, QPMessageHandle* out);
uint32_t NewFile(std::shared_ptr<FileRecord> record, QPFileHandle* out);
// The record and its live owner: 0xD101 for an unknown handle, 0xD137 when the user is gone.
uint32_t MessageAndUser(QPMessageHandle handle, std::shared_ptr<MessageRecord>* message,
                        std::shared_ptr<UserRecord>* user);
uint32_t FileAndUser(QPFileHandle handle, std::shared_ptr<FileRecord>* file, std::shared_ptr<UserRecord>* user);
bool CopyMessage(QPMessageHandle handle);
bool CopyFile(QPFileHandle handle);
// One use less; at none the conference use is given back. Clears *handle; false for an unknown handle.
bool ReleaseMessageHandle(QPMessageHandle* handle);
bool ReleaseFileHandle(QPFileHandle* handle);

}  // namespace qpenv
