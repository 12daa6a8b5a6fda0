// Conversation XML reader: one forward pass of the XML scanner over the record, building the
// conversation header, the participant list and one event record at a time.
#include "common/conversation/conversation_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/conversation/conversation_format.h"
#include "common/wire/client_result_codes.h"
#include "common/wire/shared_tags.h"
#include "server/base/field_owner.h"
#include "server/base/number_text.h"

using qpfields::FieldArray;

// Turns a conversation record into nested fields: one conversation header with date and
// participants, followed by the events in their order in the text. Tag names become tokens through
// this table, and names without an entry, such as "qpsd", are skipped with their content.
// ConversationReader::Read dispatches on the tokens; its helpers read on from the same scanner, so
// a token taken by one of them is gone unless it is handed back. The participant list must come
// before the events, because an event names its acting user only by position in that list.
const XmlTagEntry XMLMessageTags[] = {
    {conversation_xml::kConversation, CONV_TOKEN_CONV},
    {conversation_xml::kParticipants, CONV_TOKEN_PART},
    {conversation_xml::kParticipantsEnd, CONV_TOKEN_PART_END},
    {conversation_xml::kUser, CONV_TOKEN_USR},
    {conversation_xml::kEvent, CONV_TOKEN_EVT},
    {conversation_xml::kEventEnd, CONV_TOKEN_EVT_END},
    {conversation_xml::kNoIndex, CONV_TOKEN_NOINDEX},
    {conversation_xml::kNoIndexEnd, CONV_TOKEN_NOINDEX_END},
    {conversation_xml::kText, CONV_TOKEN_TXT},
    {conversation_xml::kTextEnd, CONV_TOKEN_TXT_END},
    {conversation_xml::kConversationEnd, CONV_TOKEN_CONV_END},
    {conversation_xml::kMessageType, CONV_TOKEN_MSG_TYPE},
    {conversation_xml::kMessageTypeEnd, CONV_TOKEN_MSG_TYPE_END},
    {nullptr, XML_UNKNOWN_TAG},
};

namespace {

// Scanner answers that end the reading (table tokens start at 5001).
bool EndsReading(RESULT token)
{
    // The range runs from 2000 to 5000; lower answers let the reading go on.
    return token >= XML_END && token < CONV_TOKEN_CONV;
}
// How the reading reports such an answer: 2000 for text that ended, 3001 for text the scanner refused.
RESULT EndCode(RESULT token)
{
    // Just two codes come out: 2000 to 3000 become 2000, and 3001 and above become 3001.
    return token >= XML_BAD_CLOSING_TAG ? XML_BAD_CLOSING_TAG : XML_END;
}

RESULT NextToken(XMLParser* scanner)
{
    return GetNextTag(scanner, nullptr, XMLMessageTags, 0);
}

// An attribute of the current start tag, as it stands in the text.
std::optional<std::string_view> Attribute(XMLParser* scanner, const char* name)
{
    // The view refers to the characters the scanner hands out, still escaped. A missing attribute
    // gives no value, while an empty one gives an empty view.
    const char* value = nullptr;
    uint32_t length = 0;
    if (XMLGetAttributePtr(scanner, name, &value, &length) != XML_ATTRIBUTE_FOUND) return std::nullopt;
    return std::string_view(value, length);
}

// A number read the way the record's writer wrote it (hexadecimal times, decimal types and positions),
// without checking its digits.
uint32_t Number(std::string_view text, uint16_t radix)
{
    uint32_t value = 0;
    // The conversion takes a 16-bit length, so longer text is capped at 65535; a plain cast would
    // turn 65536 into 0. Its result code is ignored, and value starts at 0 for text that yields no
    // number.
    KtrstrStrToUDWord(&value, text.data(), radix, static_cast<uint16_t>(std::min<size_t>(text.size(), UINT16_MAX)));
    return value;
}

// True when the current start tag closes itself ("<evt ... />").
bool IsEmptyElement(XMLParser* scanner)
{
    // Callers ask this before reading children: an element that closes itself has no closing tag,
    // and reading on would consume what follows it.
    return XMLGetTagData(scanner, nullptr, 0, nullptr, nullptr) == XML_EMPTY_ELEMENT;
}

// The content of the element whose start tag was just read; 2000 when its closing tag is missing.
RESULT ElementText(XMLParser* scanner, std::string_view* text)
{
    const char* content = nullptr;
    uint32_t length = 0;
    const RESULT rc = XMLGetTagData(scanner, nullptr, 0, &content, &length);
    *text = {};
    // A self-closed element counts as present but empty, so it succeeds with an empty view.
    if (rc == XML_EMPTY_ELEMENT) return QP_OK;
    if (rc != XML_OK) return XML_END;
    if (content != nullptr) *text = std::string_view(content, length);
    return QP_OK;
}

// Appends the user of the current "usr" start tag under `tag`; nothing without `dn`.
RESULT AddUser(XMLParser* scanner, FIELD** out, const char* tag, uint8_t nameType)
{
    // A user without a DN is left out entirely and therefore does not count in ParticipantDn's
    // numbering.
    const std::optional<std::string_view> dn = Attribute(scanner, conversation_xml::kDn);
    if (!dn) return QP_OK;
    FieldArray user;
    if (const RESULT rc = qpfields::AddTextField(user.out(), QP_A_SZ_DN, DecodedXmlValue(*dn), FT_DN); rc != QP_OK)
        return rc;
    const std::pair<const char*, const char*> names[] = {
        {conversation_xml::kGivenName, ATTR_GIVEN_NAME}, {conversation_xml::kSurname, ATTR_SURNAME},
        {conversation_xml::kFullName, ATTR_FULL_NAME}};
    // Names are optional: a missing one adds no field. nameType is the field type they get, FT_SZ
    // in the participant list and FT_DN for users inside events.
    for (const auto& [attribute, field] : names)
        if (const std::optional<std::string_view> value = Attribute(scanner, attribute))
            if (const RESULT rc = qpfields::AddTextField(user.out(), field, DecodedXmlValue(*value), nameType);
                rc != QP_OK)
                return rc;
    return qpfields::AddNestedField(out, tag, user);
}

// Reads consecutive "usr" elements; *stop receives the first other answer (consumed).
RESULT ReadParticipantList(XMLParser* scanner, FIELD** out, RESULT* stop)
{
    // The token that ends the list cannot be read again, so it goes to the caller, who has to act
    // on it. On an error *stop stays as it was.
    for (;;) {
        const RESULT token = NextToken(scanner);
        if (token != CONV_TOKEN_USR) {
            *stop = token;
            return QP_OK;
        }
        if (const RESULT rc = AddUser(scanner, out, QP_A_FA_USER_DETAILS, FT_SZ); rc != QP_OK) return rc;
    }
}

// Holds the state of one pass over a record. Read is called once, then Release hands over what was
// built, also after a failed Read. The scanner is borrowed and must outlive the reader.
class ConversationReader {
  public:
    explicit ConversationReader(XMLParser* scanner) : scanner_(scanner) {}

    RESULT Read()
    {
        RESULT pending = 0;  // an answer already taken from the scanner but not yet handled
        for (;;) {
            // A list without its closing tag shows why pending exists: if "evt" ends it, ReadPart
            // has already consumed that token, and fetching a new one here would lose the event. 0
            // stands for nothing pending.
            const RESULT token = pending != 0 ? pending : NextToken(scanner_);
            pending = 0;
            RESULT rc = QP_OK;
            switch (token) {
                case CONV_TOKEN_CONV_END:
                    return Finish(QP_OK);
                case XML_UNKNOWN_TAG:
                    if (XMLSkipElement(scanner_) != XML_OK) return Finish(XML_END);
                    break;
                case CONV_TOKEN_CONV:
                    // Times are hexadecimal: "0000003C" gives 60. Without the attribute the header
                    // simply has no date.
                    if (const std::optional<std::string_view> time = Attribute(scanner_, conversation_xml::kTime))
                        rc = AddField(header_.out(), QP_A_UD_DATE, 0, FM_PLAIN, 0, Number(*time, 16), FT_UD);
                    break;
                case CONV_TOKEN_PART:
                    rc = ReadPart(&pending);
                    break;
                case CONV_TOKEN_EVT:
                    rc = ReadEvent();
                    break;
                default:  // closing tags, "robots_noindex", CDATA, declarations, a stray "usr"
                    if (EndsReading(token)) return Finish(EndCode(token));
                    break;
            }
            // Errors leave through Finish too, so a header read so far still reaches the output.
            if (rc != QP_OK) return Finish(rc);
        }
    }

    FIELD* Release() { return output_.release(); }

  private:
    // Hands the header on (once) even when the record has no participant list, so that its date never
    // ends up inside the first event.
    RESULT EmitHeader()
    {
        // The flag is set before the field is added, so Finish does not try again after a failure
        // here. An empty header adds no field.
        headerDone_ = true;
        if (header_.empty()) return QP_OK;
        return qpfields::AddNestedField(output_.out(), QP_A_FA_CONVERSATION, header_);
    }

    RESULT Finish(RESULT code)
    {
        const RESULT rc = headerDone_ ? QP_OK : EmitHeader();
        // An earlier failure takes precedence over one from adding the header.
        return code != QP_OK ? code : rc;
    }

    RESULT ReadPart(RESULT* pending)
    {
        FieldArray list;
        // A self-closed list reads no tokens, so it counts as properly closed from the start.
        RESULT stop = CONV_TOKEN_PART_END;
        if (!IsEmptyElement(scanner_))
            if (const RESULT rc = ReadParticipantList(scanner_, list.out(), &stop); rc != QP_OK) return rc;
        participants_ = std::move(list);
        if (!participants_.empty()) {
            // The header gets a copy because participants_ must stay available to ParticipantDn
            // for the events that follow.
            FieldArray copy;
            if (const RESULT rc = CopyFieldArray(copy.out(), participants_.get()); rc != QP_OK) return rc;
            if (const RESULT rc = qpfields::AddNestedField(header_.out(), QP_A_FA_PARTICIPANTS, copy);
                rc != QP_OK)
                return rc;
        }
        if (const RESULT rc = EmitHeader(); rc != QP_OK) return rc;
        if (stop != CONV_TOKEN_PART_END) *pending = stop;  // a list not closed: what ended it is handled next
        return QP_OK;
    }

    // The DN of the n-th participant (counted from 1), or null.
    const FIELD* ParticipantDn(uint32_t n) const
    {
        // The array ends at a null tag. n is lowered only at user entries, so for n = 2 the first
        // user brings it to 1 and the second to 0, which is the match. The caller rules out 0,
        // which would wrap around. The result points into participants_ and is not a copy.
        for (FIELD* member = participants_.get(); member != nullptr && member->tag != nullptr; ++member)
            if (IsField(member, QP_A_FA_USER_DETAILS) && member->type == FT_FA && --n == 0)
                return qpfields::FindField(reinterpret_cast<FIELD*>(member->value), QP_A_SZ_DN);
        return nullptr;
    }

    RESULT ReadEvent()
    {
        const std::optional<std::string_view> type = Attribute(scanner_, conversation_xml::kType);
        // An event without a type is dropped; its inner tags then pass through Read's default
        // case.
        if (!type) return QP_OK;
        if (!headerDone_)
            if (const RESULT rc = EmitHeader(); rc != QP_OK) return rc;
        FieldArray event;
        const uint32_t eventType = Number(*type, 10);
        if (const RESULT rc = AddField(event.out(), QP_A_UD_EVENT, 0, FM_PLAIN, 0, eventType, FT_UD); rc != QP_OK)
            return rc;
        if (const std::optional<std::string_view> time = Attribute(scanner_, conversation_xml::kTime))
            if (const RESULT rc = AddField(event.out(), QP_A_UD_DATE, 0, FM_PLAIN, 0, Number(*time, 16), FT_UD);
                rc != QP_OK)
                return rc;
        if (const std::optional<std::string_view> pidx = Attribute(scanner_, conversation_xml::kIndex)) {
            const uint32_t position = Number(*pidx, 10);
            // A position of 0 or beyond the list is no error: the event just carries no DN.
            const FIELD* dn = position > 0 ? ParticipantDn(position) : nullptr;
            if (dn != nullptr)
                if (const RESULT rc =
                        qpfields::AddTextField(event.out(), QP_A_SZ_DN, qpfields::TextOf(*dn), FT_DN);
                    rc != QP_OK)
                    return rc;
        }
        // Content is read only for the four types below. For others, such as leave or end, the
        // tags up to the closing one are left to Read.
        if (!IsEmptyElement(scanner_)) {
            RESULT rc = QP_OK;
            if (eventType == QP_EVENT_RECORD_JOIN || eventType == QP_EVENT_RECORD_REJECT)
                rc = ReadEventUsers(event.out(), QP_A_FA_USER_DETAILS);
            else if (eventType == QP_EVENT_RECORD_INVITE)
                rc = ReadEventUsers(event.out(), QP_A_FA_TARGET);
            else if (eventType == QP_EVENT_RECORD_MESSAGE)
                rc = ReadMessage(event.out());
            if (rc != QP_OK) return rc;
        }
        // The event joins the output only when complete, so one that is cut off or fails leaves
        // nothing behind.
        return qpfields::AddNestedField(output_.out(), QP_A_FA_EVENT, event);
    }

    // Adds the event's users under the given tag until the event closes; text that ends earlier is
    // an error, which makes ReadEvent drop the event.
    RESULT ReadEventUsers(FIELD** event, const char* tag)
    {
        for (;;) {
            const RESULT token = NextToken(scanner_);
            if (token == CONV_TOKEN_EVT_END) return QP_OK;
            if (EndsReading(token)) return EndCode(token);
            if (token == CONV_TOKEN_USR)
                if (const RESULT rc = AddUser(scanner_, event, tag, FT_DN); rc != QP_OK) return rc;
        }
    }

    RESULT ReadMessage(FIELD** event)
    {
        // A body holding "]]>" is written as consecutive CDATA sections: they read back as one body.
        std::string body;
        // Tells an empty body from none: an empty CDATA section still yields a body field, which
        // body.empty() could not show.
        bool inBody = false;
        for (;;) {
            const RESULT token = NextToken(scanner_);
            if (token == XML_CDATA) {
                const char* piece = nullptr;
                uint32_t length = 0;
                if (XMLGetCData(scanner_, nullptr, 0, &piece, &length) != XML_OK) return XML_END;
                body.append(piece, length);
                inBody = true;
                continue;
            }
            // The first token that is not CDATA completes the body: sections "a]]" and ">b" become
            // "a]]>b". This must come before the switch, where the event's closing tag returns.
            // The body is stored as it stands, whereas the plain text below is unescaped.
            if (inBody) {
                if (const RESULT rc = qpfields::AddTextField(event, QP_A_SZ_MESSAGE_BODY, body, FT_SZ);
                    rc != QP_OK)
                    return rc;
                body.clear();
                inBody = false;
            }
            RESULT rc = QP_OK;
            std::string_view content;
            switch (token) {
                case CONV_TOKEN_EVT_END:
                    return QP_OK;
                case CONV_TOKEN_TXT:
                    if (rc = ElementText(scanner_, &content); rc == QP_OK)
                        rc = qpfields::AddTextField(event, QP_A_SZ_MESSAGE_TEXT, DecodedXmlValue(content), FT_SZ);
                    break;
                case CONV_TOKEN_MSG_TYPE: {
                    uint32_t messageType = 0;
                    // An empty element gives message type 0. Unlike in Number, a failed conversion
                    // is passed on and ends the reading.
                    if (rc = ElementText(scanner_, &content); rc == QP_OK && !content.empty())
                        rc = KtrstrStrToUDWord(&messageType, content.data(), 10,
                                               static_cast<uint16_t>(std::min<size_t>(content.size(), UINT16_MAX)));
                    if (rc == QP_OK)
                        rc = AddField(event, QP_A_UD_MESSAGE_TYPE, 0, FM_PLAIN, 0, messageType, FT_UD);
                    break;
                }
                case XML_UNKNOWN_TAG:
                    if (XMLSkipElement(scanner_) != XML_OK) return XML_END;
                    break;
                default:
                    if (EndsReading(token)) return EndCode(token);
                    break;
            }
            if (rc != QP_OK) return rc;
        }
    }

    XMLParser* scanner_;
    // Finished top-level fields in reading order, given away by Release.
    FieldArray output_;
    FieldArray header_;        // the conversation header under construction
    FieldArray participants_;  // the participant list, for the events' acting users
    bool headerDone_ = false;
};

}  // namespace

RESULT ReadConversationXml(const char* text, FIELD** out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    auto scanner = std::make_unique<XMLParser>();  // about 11 KB: kept off small thread stacks
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // Null or empty text counts as text that ended. The scanner takes a 32-bit length, so anything
    // longer is refused the same way. Zero bytes padded to the end are already cut off by strlen.
    if (length == 0 || length > UINT32_MAX) return XML_END;
    XMLParserInit(scanner.get(), text, static_cast<uint32_t>(length));
    ConversationReader reader(scanner.get());
    // The output is handed over whatever the code says: after a failure *out can still hold the
    // header and the events completed before it.
    const RESULT rc = reader.Read();
    *out = reader.Release();
    return rc;
}

std::string DecodedXmlValue(std::string_view raw)
{
    std::string text(raw);
    // Decoding in place works because an escape is longer than the character it stands for:
    // "A&amp;B" shrinks from 7 characters to 3. The string is then cut at the new terminator.
    XMLToString(text.data(), text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

RESULT ReadParticipants(XMLParser* scanner, FIELD** out)
{
    if (scanner == nullptr || out == nullptr) return QP_ERR_BAD_PARAMETER;
    RESULT stop = 0;
    // What ended the list is consumed and not reported, so the scanner stands behind that token,
    // and QP_OK does not tell a closed list from text that ran out.
    return ReadParticipantList(scanner, out, &stop);
}
