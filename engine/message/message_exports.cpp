// The message and file-offer functions of the engine's interface.
#include <cstdlib>

#include "common/wire/client_result_codes.h"
#include "engine/base/engine_files.h"
#include "engine/cache/status_cache.h"
#include "engine/conference/conference_record.h"
#include "engine/conference/contact_join.h"
#include "engine/message/message_record.h"
#include "engine/message/qp_message.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"

using namespace qpenv;

namespace {

// Counts UTF-8 bytes with the terminator: QPSetFilename adds 1 to the length before comparing, so
// a path of 239 bytes passes and one of 240 gives kTextDoesNotFit.
constexpr size_t kMaxFileName = 240;

using qpwire::Field;

// The UTF-16 units of UTF-8 text: one per character, two beyond the basic plane.
uint32_t Utf16Units(const std::string& text)
{
    uint32_t units = 0;
    for (unsigned char c : text) {
        // Continuation bytes (10xxxxxx) add nothing and a lead byte adds one; a lead byte of 0xF0
        // or more starts a four-byte character, which needs a surrogate pair, so it adds a second.
        // For "aé" followed by an emoji, the 1 + 2 + 4 bytes give 1 + 1 + 2 = 4 units.
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

// Reads userData, so the caller holds the user's lock. A missing attribute and a text that does
// not start with a number both come out as 0, which callers take as "no limit".
uint32_t LimitOf(const UserRecord& user, const char* attribute)
{
    const auto text = FirstTextValue(user.userData, attribute);
    return text ? static_cast<uint32_t>(std::strtoul(text->c_str(), nullptr, 10)) : 0;
}

// The participant of the conference whose DN is `dn`: one more use of its contact; 0xD118 when none.
QPResultCode SenderOf(QPConferenceHandle handle, const std::string& dn, QPContactHandle* contact)
{
    *contact = nullptr;
    auto conference = ConferenceOf(handle);
    if (!conference || dn.empty()) return QP_ERR_NOT_FOUND;
    std::lock_guard guard(conference->lock);
    // The contact's use is taken with the conference lock still held, and on success it belongs to
    // the caller. A matching participant whose contact can't be copied is passed over, so the
    // search may still end in QP_ERR_NOT_FOUND.
    for (const Participant& p : conference->participants)
        if (SameDn(p.dn, dn) && CopyContactHandle(p.contact)) {
            *contact = p.contact;
            return 0;
        }
    return QP_ERR_NOT_FOUND;
}

// Sends one message or file offer: the conference is made on the agent first when it is not yet.
QPResultCode SendToConference(UserRecord& user, QPConferenceHandle handle, const char* command, Field item)
{
    auto conference = ConferenceOf(handle);
    if (!conference) return QP_ERR_BAD_PARAMETER;
    // Runs before this function takes the conference lock; any failure here ends the send before
    // fields are built.
    if (const QPResultCode rc = CreateConferenceOnServer(user, *conference)) return rc;
    qpwire::Fields fields;
    {
        // Identity and participants are copied into the fields under one lock, so the request
        // shows a single state of the conference. The block ends before SendConferenceRequest,
        // which keeps the lock from being held during the request.
        std::lock_guard guard(conference->lock);
        // The lock was not held between the creation call and this point, so the identity is
        // tested here instead of being taken for granted.
        if (!Instantiated(conference->identity)) return kConferenceNotInstantiated;
        fields.push_back(ConversationField(conference->identity));
        fields.push_back(std::move(item));
        // One DN field per participant follows the conversation and the item; these are the
        // recipients of the request.
        for (const Participant& p : conference->participants)
            fields.push_back(Field::Text("QP_A_SZ_DN", p.dn, qpwire::kTypeDn));
    }
    return SendConferenceRequest(user, command, fields);
}

}  // namespace

QPResultCode QPSetMessageText(QPMessageHandle message, const void* text)
{
    // Besides the body this sets the type back to 0 and drops a plain form given earlier, since
    // both go through the full setter.
    return QPSetMessageTextAndType(message, text, nullptr, 0);
}

QPResultCode QPSetMessageTextAndType(QPMessageHandle handle, const void* text, const void* plain, uint32_t type)
{
    std::shared_ptr<MessageRecord> message;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = MessageAndUser(handle, &message, &user)) return rc;
    const std::string body = ApiTextToUtf8(text);
    // The added 1 is the terminator: 4095 bytes pass, 4096 do not. The test comes before any
    // assignment, so a body that is too long leaves the record as it was.
    if (body.size() + 1 > kMessageMaxBytes) return QP_ERR_TEXT_TOO_LONG;
    message->type = type;
    message->plain.reset();
    if (!ApiTextIsEmpty(plain)) {
        std::string second = ApiTextToUtf8(plain);
        if (second.size() + 1 > kMessageMaxBytes) return QP_ERR_TEXT_TOO_LONG;
        message->plain = std::move(second);
    }
    // An empty text still counts as a body: QPGetMessageSize then gives 1, for the terminator,
    // where a message whose body was never set gives 0. QPSendMessage refuses both.
    message->body = body;
    return 0;
}

QPResultCode QPGetMessageText(QPMessageHandle handle, void* text, uint32_t size)
{
    std::shared_ptr<MessageRecord> message;
    std::shared_ptr<UserRecord> user;
    if (text == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = MessageAndUser(handle, &message, &user)) return rc;
    // A message without a body reads as empty text, not as an error.
    return Utf8ToApiText(message->body.value_or(""), text, size);
}

QPResultCode QPGetMessageSize(QPMessageHandle handle, uint32_t* size)
{
    std::shared_ptr<MessageRecord> message;
    std::shared_ptr<UserRecord> user;
    if (size == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = MessageAndUser(handle, &message, &user)) return rc;
    if (!message->body) {
        *size = 0;
        return 0;
    }
    // The unit follows the interface's encoding: with encoding 1 the body "é" needs 1 + 1 = 2
    // UTF-16 units, otherwise its 2 bytes + 1 = 3.
    const std::string& body = *message->body;
    *size = (ApiEncoding() == 1 ? Utf16Units(body) : static_cast<uint32_t>(body.size())) + 1;
    return 0;
}

// The handle returned carries a use of its own, which the caller must give back. When the
// conference can't be copied the result is still 0 but the handle is null, so callers have to test
// it.
QPResultCode QPGetMessageConference(QPMessageHandle handle, QPConferenceHandle* conference)
{
    std::shared_ptr<MessageRecord> message;
    std::shared_ptr<UserRecord> user;
    if (conference == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = MessageAndUser(handle, &message, &user)) return rc;
    *conference = CopyConference(message->conference) ? message->conference : nullptr;
    return 0;
}

QPResultCode QPGetSenderDN(QPMessageHandle handle, void* text, uint32_t size)
{
    std::shared_ptr<MessageRecord> message;
    std::shared_ptr<UserRecord> user;
    if (text == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = MessageAndUser(handle, &message, &user)) return rc;
    // Comes from the record itself, so it works even after the sender has left the conference,
    // unlike QPGetSender.
    return Utf8ToApiText(message->sender, text, size);
}

QPResultCode QPGetSender(QPMessageHandle handle, QPContactHandle* contact)
{
    std::shared_ptr<MessageRecord> message;
    std::shared_ptr<UserRecord> user;
    if (contact == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = MessageAndUser(handle, &message, &user)) return rc;
    // Searches the conference's present participants, so a sender no longer among them gives
    // 0xD118.
    return SenderOf(message->conference, message->sender, contact);
}

QPResultCode QPGetMessageGMT(QPMessageHandle handle, uint32_t* time)
{
    std::shared_ptr<MessageRecord> message;
    std::shared_ptr<UserRecord> user;
    if (time == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = MessageAndUser(handle, &message, &user)) return rc;
    *time = message->time;
    return 0;
}

QPResultCode QPSendMessage(QPMessageHandle handle)
{
    std::shared_ptr<MessageRecord> message;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = MessageAndUser(handle, &message, &user)) return rc;
    if (!message->body || message->body->empty()) return kMessageEmpty;
    // Text set through QPSetMessageTextAndType has already passed this test; it matters for a
    // record whose body was filled in some other way.
    if (message->body->size() + 1 > kMessageMaxBytes) return QP_ERR_TEXT_TOO_LONG;
    qpwire::Fields item{Field::Text("QP_A_SZ_MESSAGE_BODY", *message->body),
                          Field::Number("QP_A_UD_MESSAGE_TYPE", message->type)};
    // The plain form is optional on the wire too: the field is left out, not sent empty, when none
    // was set.
    if (message->plain) item.push_back(Field::Text("QP_A_SZ_MESSAGE_TEXT", *message->plain));
    return SendToConference(*user, message->conference, "sendmessage", Field::Array("QP_A_FA_MESSAGE", item));
}

QPResultCode QPReleaseMessage(QPMessageHandle* handle)
{
    if (handle == nullptr || *handle == nullptr) return QP_ERR_BAD_PARAMETER;
    // The caller's variable is cleared only if the handle was known; the result here is 0 either
    // way.
    ReleaseMessageHandle(handle);
    return 0;
}

QPResultCode QPReceiveMessage()
{
    return 0;
}

QPResultCode QPRemoveRecipient()
{
    return 0;
}

QPResultCode QPCloseConference()
{
    return 0;
}

QPResultCode QPGetMessageStatus()
{
    return 0;
}

QPResultCode QPCanFileTransfer(QPUserHandle handle, uint32_t* allowed)
{
    auto user = UserOf(handle);
    if (!user || allowed == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    // userData may be read only once the lock reports success; its own code is passed on
    // otherwise.
    if (lock.rc() != 0) return lock.rc();
    // Only the exact text "1" grants the right; a missing attribute, "0" or "true" all mean no.
    const auto text = FirstTextValue(user->userData, "vqpFileTransfer");
    *allowed = text && *text == "1" ? 1 : 0;
    return 0;
}

QPResultCode QPGetFileSizeLimits(QPUserHandle handle, uint32_t* send, uint32_t* receive)
{
    auto user = UserOf(handle);
    if (!user || (send == nullptr && receive == nullptr)) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    // Both limits are read under one lock, so a caller asking for the two gets a matching pair.
    if (send != nullptr) *send = LimitOf(*user, "vqpFileMaxSendSize");
    if (receive != nullptr) *receive = LimitOf(*user, "vqpFileMaxReceiveSize");
    return 0;
}

QPResultCode QPSetFilename(QPFileHandle handle, const void* path)
{
    std::shared_ptr<FileRecord> file;
    std::shared_ptr<UserRecord> user;
    if (ApiTextIsEmpty(path)) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = FileAndUser(handle, &file, &user)) return rc;
    // Right, path length, access to the file and size limit are checked in that order, and the
    // record changes only after all of them, so a refused path keeps the earlier name and size.
    uint32_t allowed = 0;
    if (const QPResultCode rc = QPCanFileTransfer(user->self, &allowed)) return rc;
    if (allowed == 0) return kNoFileTransfer;
    const std::string name = ApiTextToUtf8(path);
    if (name.size() + 1 > kMaxFileName) return kTextDoesNotFit;
    // Opened just to learn that the file exists and how large it is; nothing is read from it.
    KTRIO_HANDLE opened{};
    if (const RESULT rc = EngineOpen(name.c_str(), QPIO_READ_ONLY | QPIO_SHARE_READ, &opened, 1)) return rc;
    uint64_t bytes = 0;
    const RESULT sized = KtrioSize(&opened, &bytes);
    // Closed before the size result is looked at, so a failed size query doesn't leave the file
    // open.
    KtrioClose(&opened);
    if (sized != 0) return sized;
    uint32_t limit = 0;
    QPGetFileSizeLimits(user->self, &limit, nullptr);
    // The limit is in kilobytes, 0 meaning none: a limit of 5 admits 5120 bytes and refuses 5121.
    // The product is 64 bits wide because a limit of 4194304 would wrap to 0 in 32.
    if (limit != 0 && bytes > uint64_t{limit} * 1024) return kFileTooLarge;
    file->name = name;
    file->size = static_cast<uint32_t>(bytes);
    return 0;
}

QPResultCode QPGetFilename(QPFileHandle handle, void* text, uint32_t size)
{
    std::shared_ptr<FileRecord> file;
    std::shared_ptr<UserRecord> user;
    if (text == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = FileAndUser(handle, &file, &user)) return rc;
    return Utf8ToApiText(file->name, text, size);
}

QPResultCode QPGetFileSize(QPFileHandle handle, uint32_t* size)
{
    std::shared_ptr<FileRecord> file;
    std::shared_ptr<UserRecord> user;
    if (size == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = FileAndUser(handle, &file, &user)) return rc;
    *size = file->size;
    return 0;
}

QPResultCode QPGetFileSenderDN(QPFileHandle handle, void* text, uint32_t size)
{
    std::shared_ptr<FileRecord> file;
    std::shared_ptr<UserRecord> user;
    if (text == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = FileAndUser(handle, &file, &user)) return rc;
    return Utf8ToApiText(file->sender, text, size);
}

QPResultCode QPGetFileSender(QPFileHandle handle, QPContactHandle* contact)
{
    std::shared_ptr<FileRecord> file;
    std::shared_ptr<UserRecord> user;
    if (contact == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = FileAndUser(handle, &file, &user)) return rc;
    return SenderOf(file->conference, file->sender, contact);
}

// As with QPGetMessageConference, a result of 0 can come with a null handle, and a handle that is
// not null is a use the caller owns.
QPResultCode QPGetFileConference(QPFileHandle handle, QPConferenceHandle* conference)
{
    std::shared_ptr<FileRecord> file;
    std::shared_ptr<UserRecord> user;
    if (conference == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = FileAndUser(handle, &file, &user)) return rc;
    *conference = CopyConference(file->conference) ? file->conference : nullptr;
    return 0;
}

QPResultCode QPSendFile(QPFileHandle handle)
{
    std::shared_ptr<FileRecord> file;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = FileAndUser(handle, &file, &user)) return rc;
    // Name and size are those stored by QPSetFilename; the file isn't opened again, so later
    // changes to it don't show. The size travels as decimal text, unlike the numeric message type.
    qpwire::Fields item{Field::Text("QP_A_FA_FILE_NAME", file->name),
                          Field::Text("QP_A_FA_FILE_SIZE", std::to_string(file->size))};
    return SendToConference(*user, file->conference, "sendfile", Field::Array("QP_A_FA_FILE", item));
}

QPResultCode QPReleaseFile(QPFileHandle* handle)
{
    if (handle == nullptr || *handle == nullptr) return QP_ERR_BAD_PARAMETER;
    ReleaseFileHandle(handle);
    return 0;
}
