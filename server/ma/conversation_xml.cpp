// The conversation XML writer: participants, events, message bodies, padding.
#include "server/ma/conversation_xml.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "common/conversation/conversation_format.h"
#include "server/base/rtf_text.h"
#include "server/base/xml_scanner.h"
#include "server/engine/conversation_records.h"
#include "server/engine/engine_tags.h"

namespace {

namespace cx = conversation_xml;

constexpr std::string_view kPrologue =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n\r\n<!-- 24 hour based time -->\r\n";
// Pins the prologue's length in bytes; a change to the text has to change this number too.
static_assert(kPrologue.size() == 71);

bool IsNumberType(uint8_t type)
{
    // The range test relies on the type codes from FT_SB to FT_UD all being numbers; FT_B is
    // tested separately.
    return (type >= FT_SB && type <= FT_UD) || type == FT_B;
}

bool IsTextType(uint8_t type)
{
    return type == FT_SZ || type == FT_DN;
}

// Points into the record itself, without a copy. A missing field and one of another type both give
// null, so a lookup's result can be passed in unchecked.
const char* Text(const FIELD* field)
{
    if (field == nullptr || !IsTextType(field->type)) return nullptr;
    return reinterpret_cast<const char*>(field->value);
}

bool NonEmpty(const char* text)
{
    return text != nullptr && *text != '\0';
}

FIELD* Nested(FIELD* field)
{
    if (field == nullptr || field->type != FT_FA) return nullptr;
    return reinterpret_cast<FIELD*>(field->value);
}

// Leaves *value alone when it returns false; callers set their default beforehand.
bool Number(const FIELD* field, uint32_t* value)
{
    if (field == nullptr || !IsNumberType(field->type)) return false;
    *value = static_cast<uint32_t>(field->value);
    return true;
}

// Appends pieces; a piece that does not fit for lack of memory is left out and counted.
class Writer {
public:
    // The buffer stays the caller's and must outlive the writer.
    explicit Writer(std::string* buffer) : buffer_(buffer) {}

    void Add(std::string_view piece)
    {
        try {
            buffer_->append(piece);
        } catch (const std::bad_alloc&) {
            ++lost_;
        }
    }

    void AddEscaped(std::string_view text)
    {
        try {
            XmlAppendText(buffer_, text);
        } catch (const std::bad_alloc&) {
            ++lost_;
        }
    }

    // Text inside a CDATA section: only the characters XML cannot carry are replaced.
    void AddCharacters(std::string_view text)
    {
        try {
            XmlAppendCharacters(buffer_, text);
        } catch (const std::bad_alloc&) {
            ++lost_;
        }
    }

    void AddFormat(const char* format, uint32_t value)
    {
        // The format must take exactly one 32-bit number; output beyond 63 characters would be cut
        // off.
        char piece[64];
        std::snprintf(piece, sizeof piece, format, value);
        Add(piece);
    }

    // "<name" and "</name>".
    void Open(const char* name)
    {
        Add("<");
        Add(name);
    }
    void Close(const char* name)
    {
        Add("</");
        Add(name);
        Add(">\r\n");
    }
    // ` name="value"`, the value escaped.
    void AddAttribute(const char* name, std::string_view value)
    {
        Add(" ");
        Add(name);
        Add("=\"");
        AddEscaped(value);
        Add("\"");
    }
    // ` name="value"` with the value printed by `format`.
    void AddNumberAttribute(const char* name, const char* format, uint32_t value)
    {
        Add(" ");
        Add(name);
        Add("=\"");
        AddFormat(format, value);
        Add("\"");
    }

    // Padded to eight upper-case hex digits: 1 becomes 00000001.
    void AddTime(uint32_t seconds) { AddNumberAttribute(cx::kTime, "%08X", seconds); }

    // A CDATA section that may carry "]]>": each occurrence ends one section and opens the next.
    void AddCData(std::string_view body)
    {
        Add("<![CDATA[");
        for (size_t at; (at = body.find("]]>")) != std::string_view::npos;) {
            // The cut falls between "]]" and ">", so neither section contains the full end mark:
            // "a]]>b" is split into "a]]" and ">b", and a reader that joins the sections gets the
            // original back.
            AddCharacters(body.substr(0, at + 2));
            Add("]]><![CDATA[");
            body.remove_prefix(at + 2);
        }
        AddCharacters(body);
        Add("]]>\r\n");
    }

    std::string& buffer() { return *buffer_; }
    uint32_t lost() const { return lost_; }

private:
    std::string* buffer_;
    uint32_t lost_ = 0;
};

// The attributes of one user line after "<usr": uid, dn and the names that are present.
void AddUserAttributes(Writer& w, FIELD* user, const char* dn)
{
    // dn must not be null here; both callers check it first.
    std::string uid;
    DnFirstValue(dn, &uid);
    w.Open(cx::kUser);
    w.AddAttribute(cx::kUserId, uid);
    w.AddAttribute(cx::kDn, dn);
    static constexpr struct {
        const char* tag;
        const char* attribute;
    } kNames[] = {{ATTR_GIVEN_NAME, cx::kGivenName}, {ATTR_SURNAME, cx::kSurname}, {ATTR_FULL_NAME, cx::kFullName}};
    for (const auto& name : kNames) {
        const char* value = Text(LocateFieldExact(name.tag, user));
        if (NonEmpty(value)) w.AddAttribute(name.attribute, value);
    }
}

void AddUserLine(Writer& w, FIELD* user)
{
    const char* dn = Text(LocateFieldExact(QP_A_SZ_DN, user));
    if (user == nullptr || dn == nullptr) return;
    AddUserAttributes(w, user, dn);
    w.Add(" />\r\n");
}

void AddParticipants(Writer& w, FIELD* participants)
{
    if (participants == nullptr || participants[0].tag == nullptr) return;
    w.Open(cx::kParticipants);
    w.Add(">");
    uint32_t index = 0;
    for (FIELD* entry = participants; entry->tag != nullptr; ++entry) {
        FIELD* user = Nested(entry);
        const char* dn = Text(LocateFieldExact(QP_A_SZ_DN, user));
        // An entry without user details or DN uses up no number. ConversationParticipantIndex
        // skips by the same rule, and the two must stay alike, or events would point at the wrong
        // participant.
        if (user == nullptr || dn == nullptr) continue;
        AddUserAttributes(w, user, dn);
        w.AddNumberAttribute(cx::kIndex, "%u", ++index);
        w.Add(" />\r\n");
    }
    w.Close(cx::kParticipants);
}

// Adds attributes to the event's start tag, so it has to run before the caller writes the closing
// ">". A DN that is not among the participants gets index 0.
void AddEventPrefix(Writer& w, FIELD* event, FIELD* participants, bool withIndex)
{
    uint32_t time = 0;
    if (Number(LocateFieldExact(QP_A_UD_DATE, event), &time)) w.AddTime(time);
    if (!withIndex) return;
    if (const char* dn = Text(LocateFieldExact(QP_A_SZ_DN, event)); dn != nullptr)
        w.AddNumberAttribute(cx::kIndex, "%u", ConversationParticipantIndex(participants, dn));
}

void AddMessage(Writer& w, FIELD* event)
{
    FIELD* bodyField = LocateFieldExact(QP_A_SZ_MESSAGE_BODY, event);
    char* body = bodyField != nullptr && IsTextType(bodyField->type) ? reinterpret_cast<char*>(bodyField->value)
                                                                      : nullptr;
    if (body == nullptr) return;
    // A message without a type counts as type 0, and its body is then treated as rich text below.
    uint32_t messageType = 0;
    Number(LocateFieldExact(QP_A_UD_MESSAGE_TYPE, event), &messageType);
    w.Open(cx::kNoIndex);
    w.Add(">\r\n");
    w.AddCData(body);
    w.Open(cx::kMessageType);
    w.AddFormat(">%d", messageType);
    w.Close(cx::kMessageType);
    w.Close(cx::kNoIndex);
    const char* plain = Text(LocateFieldExact(QP_A_SZ_MESSAGE_TEXT, event));
    if (!NonEmpty(plain)) {
        // This overwrites the body inside the caller's record, so the record no longer holds the
        // rich text afterwards. The result is not examined: for malformed input the text converted
        // so far is used.
        if (messageType == 0) RtfToText(body, body);  // in place; the CDATA copy is already written
        plain = body;
    }
    w.Open(cx::kText);
    w.Add(">");
    w.AddEscaped(plain);
    w.Close(cx::kText);
}

// The type is read from the event's first field and is 0 when that is not a number. An event of a
// type not listed is still written, with its type but no content.
void AddEvent(Writer& w, FIELD* event, FIELD* participants)
{
    uint32_t type = 0;
    if (event != nullptr && event[0].tag != nullptr) Number(&event[0], &type);
    w.Open(cx::kEvent);
    w.AddNumberAttribute(cx::kType, "%d", type);
    switch (type) {
        case QP_EVENT_RECORD_JOIN:
        case QP_EVENT_RECORD_REJECT:
            AddEventPrefix(w, event, participants, false);
            w.Add(">\r\n");
            AddUserLine(w, Nested(LocateFieldExact(QP_A_FA_USER_DETAILS, event)));
            break;
        case QP_EVENT_RECORD_LEAVE:
            AddEventPrefix(w, event, participants, true);
            w.Add(">\r\n");
            break;
        case QP_EVENT_RECORD_INVITE:
            AddEventPrefix(w, event, participants, true);
            w.Add(">\r\n");
            AddUserLine(w, Nested(LocateFieldExact(QP_A_FA_TARGET, event)));
            break;
        case QP_EVENT_RECORD_MESSAGE:
            AddEventPrefix(w, event, participants, true);
            w.Add(">\r\n");
            AddMessage(w, event);
            break;
        default:
            w.Add(">\r\n");
            break;
    }
    w.Close(cx::kEvent);
}

}  // namespace

// "cn=abc,ou=x" gives "abc" and returns 3. Without a comma everything after the first "=" is
// taken; without "=" the result is empty and 0 is returned.
size_t DnFirstValue(std::string_view dn, std::string* out)
{
    out->clear();
    const size_t equals = dn.find('=');
    if (equals == std::string_view::npos) return 0;
    const std::string_view rest = dn.substr(equals + 1);
    out->assign(rest.substr(0, rest.find(',')));
    return out->size();
}

// Counts from 1, so 0 can mean "not found". The comparison is exact, and the first of several
// equal DNs wins.
uint32_t ConversationParticipantIndex(FIELD* participants, std::string_view dn)
{
    if (participants == nullptr) return 0;
    uint32_t index = 0;
    for (FIELD* entry = participants; entry->tag != nullptr; ++entry) {
        const char* entryDn = Text(LocateFieldExact(QP_A_SZ_DN, Nested(entry)));
        if (Nested(entry) == nullptr || entryDn == nullptr) continue;
        ++index;
        if (dn == entryDn) return index;
    }
    return 0;
}

// Returns 3 for a null buffer and replaces any earlier content. A record that does not start with
// a conversation, or whose conversation has no id, leaves just the prologue and still returns 0.
RESULT WriteConversationXml(FIELD* record, std::string* buffer, ConversationXmlReport* report)
{
    if (buffer == nullptr) return 3;
    buffer->clear();
    Writer w(buffer);
    w.Add(kPrologue);
    RESULT rc = 0;
    FIELD* conversation = record != nullptr && record[0].tag != nullptr ? Nested(&record[0]) : nullptr;
    if (conversation != nullptr && IsField(&record[0], QP_A_FA_CONVERSATION)) {
        const char* id = Text(LocateFieldExact(QP_A_SZ_OBJECT_ID, conversation));
        if (NonEmpty(id)) {
            uint32_t start = 0;
            const bool hasStart = Number(LocateFieldExact(QP_A_UD_DATE, conversation), &start);
            std::string cid = id;
            // Zeroes up to four characters after the last dash: "abc-12345" becomes "abc-00005".
            // Segments whose ids differ only there share one conversation id, while the segment id
            // keeps the original.
            if (const size_t dash = cid.rfind('-'); dash != std::string::npos)
                for (size_t i = dash + 1; i < cid.size() && i < dash + 5; ++i) cid[i] = '0';
            w.Open(cx::kConversation);
            w.AddTime(start);
            w.AddAttribute(cx::kConversationId, cid);
            w.AddAttribute(cx::kSegmentId, id);
            w.Add(" >\r\n");
            // Without a start date the time attribute above is written as 0 and the start day is
            // left out.
            if (hasStart) {
                const time_t seconds = start;
                struct tm day{};
                if (gmtime_r(&seconds, &day) != nullptr) {
                    w.Open(cx::kStartDay);
                    w.AddNumberAttribute(cx::kDay, "d%u", day.tm_mday);
                    // tm_mon counts from 0, so January becomes "m1"; the day is the GMT day.
                    w.AddNumberAttribute(cx::kMonth, "m%u", day.tm_mon + 1);
                    w.Add(" />\r\n");
                } else {
                    // Only remembered: the rest of the document is still written and the code is
                    // returned at the end.
                    rc = 0x9901;
                }
            }
            FIELD* participants = Nested(LocateFieldExact(QP_A_FA_PARTICIPANTS, conversation));
            AddParticipants(w, participants);
            // Events follow the conversation field at the top level of the record, up to the entry
            // with a null tag.
            for (FIELD* field = record + 1; field->tag != nullptr; ++field)
                if (std::strcmp(field->tag, QP_A_FA_EVENT) == 0) {
                    FIELD* event = Nested(field);
                    if (event != nullptr && event[0].tag != nullptr && std::strcmp(event[0].tag, QP_A_UD_EVENT) != 0)
                        event = nullptr;  // an event array must begin with its type
                    if (event != nullptr) AddEvent(w, event, participants);
                }
            w.Close(cx::kConversation);
            // Adds 1 to 8 zero bytes to fill the last 8-byte block: 83 bytes get 5, and 80 bytes
            // get a full 8, so at least one zero always follows the text.
            const size_t padding = 8 - buffer->size() % 8;
            w.Add(std::string(padding, '\0'));
        }
    }
    if (report != nullptr) report->piecesLeftOut = w.lost();
    return rc;
}
