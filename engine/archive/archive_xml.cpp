// Archive XML decoding (see archive_xml.h): hits are looked up by number with the base library's XML
// scanner, sessions go through the shared conversation-record reader.
#include "engine/archive/archive_xml.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/conversation/conversation_format.h"
#include "common/conversation/conversation_reader.h"
#include "engine/session/result_names.h"
#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"

namespace {

// Reads hits, sessions, participants and single values out of archive XML. Most functions start a
// scanner of their own at the beginning of the text, move it forward from tag to tag and copy out
// what they find, so no position is kept between calls. QPArcDecodeResults is built on
// QPArcFindHit and QPArcCopyHit, which look a hit up by its number, while QPArcDecodeSession hands
// the whole text to the conversation reader. The string views passed around inside point into the
// caller's XML, which must stay unchanged while they are in use.
constexpr uint32_t kNoXml = 0xD13B;
constexpr uint32_t kNoSuchHit = 0xD13F;
constexpr uint32_t kNoAttribute = 0xD140;
constexpr uint32_t kNoElement = 0xD141;
constexpr uint32_t kUnreadable = 0xD144;
constexpr const char kSummaryTag[] = "QP_A_SZ_SUMMARY_XML";

// A scanner started on `xml`; about 11 KB, so kept off the callers' thread stacks.
class Scan {
  public:
    uint32_t Start(const char* xml)
    {
        if (xml == nullptr) return QP_ERR_BAD_PARAMETER;
        const size_t length = std::strlen(xml);
        // The scanner takes a 32-bit length, so a longer text is refused rather than cut by the
        // cast.
        if (length > UINT32_MAX) return kNoXml;
        return XMLParserInit(scanner_.get(), xml, static_cast<uint32_t>(length)) == XML_OK ? 0 : kNoXml;
    }
    XMLParser* get() { return scanner_.get(); }
    // Moves to the next start tag named as `pattern`; false at the end of the text.
    bool Find(const char* pattern) { return XMLFindTag(get(), pattern, nullptr, 0) == XML_OK; }
    // An attribute of the current start tag as it stands in the text.
    bool Attribute(const char* name, std::string_view* value)
    {
        const char* start = nullptr;
        uint32_t length = 0;
        if (XMLGetAttributePtr(get(), name, &start, &length) != XML_ATTRIBUTE_FOUND) return false;
        *value = std::string_view(start, length);
        return true;
    }
    // The current element's content (empty for "<a/>"); false when it does not end.
    bool Content(std::string_view* content)
    {
        const char* start = nullptr;
        uint32_t length = 0;
        // Called without a buffer, to get only the position and length of the content; the callers
        // copy it after their own size checks.
        const RESULT rc = XMLGetElementText(get(), nullptr, 0, &start, &length);
        *content = {};
        if (rc == XML_EMPTY_ELEMENT) return true;
        if (rc != XML_OK) return false;
        if (start != nullptr) *content = std::string_view(start, length);
        return true;
    }

  private:
    std::unique_ptr<XMLParser> scanner_ = std::make_unique<XMLParser>();
};

// The whole text must be a number that fits 32 bits: "12" passes, while "12a", "-1" and
// "4294967296" fail.
bool Decimal(std::string_view text, uint32_t* value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

// Moves the scanner to hit `number`'s start tag.
uint32_t FindHitTag(Scan& scan, const char* xml, uint32_t number)
{
    if (const uint32_t rc = scan.Start(xml)) return rc;
    while (scan.Find("hit")) {
        std::string_view text;
        uint32_t found = 0;
        // A hit without a number ends the search at once, whereas one whose number cannot be read,
        // or is another, is passed over.
        if (!scan.Attribute("number", &text)) return kNoSuchHit;
        if (Decimal(text, &found) && found == number) return 0;
    }
    return kNoSuchHit;
}

// The content of hit `number`'s summary.
uint32_t HitSummary(const char* xml, uint32_t number, std::string_view* summary)
{
    Scan scan;
    if (const uint32_t rc = FindHitTag(scan, xml, number)) return rc;
    if (!scan.Find("iteminfo")) return kNoElement;
    return scan.Content(summary) ? 0 : kUnreadable;
}

// Owns a numeric-tag array until it is handed on.
struct NumericArray {
    // Whoever hands the array on must set this to null, or the destructor frees fields that now
    // belong to another array.
    N_FIELD* array = nullptr;
    ~NumericArray() { N_FreeFields(&array); }
    bool empty() const { return array == nullptr || array->tag == 0; }
};

uint32_t AddNumericText(N_FIELD** array, uint16_t tag, std::string_view text, uint8_t type)
{
    char* block = nullptr;
    if (const RESULT rc = qpfields::NewTextCopy(text, &block)) return rc;
    // Owns the copy until N_AddField has succeeded; from then on the array owns it, and releasing
    // it here prevents a second free.
    MemOwned<char> copy(block);
    const RESULT rc = N_AddField(array, tag, qpfields::TextFieldSize(text.size()), FM_PLAIN, 0,
                                 reinterpret_cast<uintptr_t>(block), type);
    if (rc == QP_OK) (void)copy.release();
    return rc;
}

// The participant entry of the current "usr" start tag: its known attributes in the order of the text.
uint32_t AddParticipant(Scan& scan, N_FIELD** participants)
{
    struct Known {
        const char* name;
        uint16_t tag;
        uint8_t type;
    };
    static constexpr Known kKnown[] = {{conversation_xml::kDn, QP_ARC_TAG_DN, FT_DN},
                                       {conversation_xml::kGivenName, QP_ARC_TAG_GIVEN_NAME, FT_SZ},
                                       {conversation_xml::kSurname, QP_ARC_TAG_SURNAME, FT_SZ},
                                       {conversation_xml::kFullName, QP_ARC_TAG_FULL_NAME, FT_SZ}};
    std::vector<std::pair<std::string_view, const Known*>> present;
    for (const Known& known : kKnown) {
        std::string_view value;
        if (scan.Attribute(known.name, &value)) present.emplace_back(value, &known);
    }
    // A user with none of the known attributes adds no entry and is not an error.
    if (present.empty()) return 0;
    // The values are views into one text, so ordering them by address gives the order in which the
    // attributes were written.
    std::sort(present.begin(), present.end(),
              [](const auto& a, const auto& b) { return a.first.data() < b.first.data(); });
    NumericArray entry;
    // Decoding comes after the sort, because the decoded text no longer shows where the value
    // stood.
    for (const auto& [value, known] : present)
        if (const uint32_t rc = AddNumericText(&entry.array, known->tag, DecodedXmlValue(value), known->type))
            return rc;
    const RESULT rc = N_AddField(participants, QP_ARC_TAG_USER, 0, FM_PLAIN, 0,
                                 reinterpret_cast<uintptr_t>(entry.array), FT_NFA);
    // The participants array now owns the nested one. On failure the pointer stays, and the
    // destructor frees it.
    if (rc == QP_OK) entry.array = nullptr;
    return rc;
}

}  // namespace

uint32_t QPArcFindHit(const char* xml, uint32_t number, uint32_t* size)
{
    if (size == nullptr) return QP_ERR_BAD_PARAMETER;
    *size = 0;
    Scan scan;
    if (const uint32_t rc = FindHitTag(scan, xml, number)) return rc;
    if (!scan.Find("iteminfo")) return kNoElement;
    std::string_view text;
    uint32_t length = 0;
    // The upper limit keeps the addition of 3 below from wrapping around to a tiny size.
    if (!scan.Attribute("len", &text) || !Decimal(text, &length) || length > UINT32_MAX - 3)
        return kNoAttribute;
    *size = length == 0 ? 0 : length + 3;
    return 0;
}

uint32_t QPArcCopyHit(const char* xml, uint32_t number, char* buffer, uint32_t capacity)
{
    if (buffer == nullptr) return QP_ERR_BAD_PARAMETER;
    std::string_view summary;
    if (const uint32_t rc = HitSummary(xml, number, &summary)) return rc;
    // One byte is kept for the terminator, so a capacity of 10 takes 9 characters. The test comes
    // before the copy, and a refused buffer is left untouched.
    if (capacity == 0 || summary.size() > capacity - 1) return qpenv::kTextDoesNotFit;
    std::copy(summary.begin(), summary.end(), buffer);
    buffer[summary.size()] = '\0';
    return 0;
}

uint32_t QPArcDecodeResults(const char* xml, FIELD** summaries)
{
    if (xml == nullptr || summaries == nullptr) return QP_ERR_BAD_PARAMETER;
    for (uint32_t number = 1;; ++number) {
        uint32_t size = 0;
        // Numbers must run from 1 without a gap: of hits 1, 2 and 4 only the first two are
        // decoded. The end of the list, whatever the reason, counts as success.
        if (QPArcFindHit(xml, number, &size) != 0 || size == 0) return 0;
        std::string block(size, '\0');
        // The buffer follows the declared "len", not the real text. A summary too long for it ends
        // the decoding with an error, and those already added stay in the caller's array.
        if (const uint32_t rc = QPArcCopyHit(xml, number, block.data(), size)) return rc;
        // Cuts the spare bytes, so that the field holds just the text.
        block.resize(std::strlen(block.c_str()));
        if (const RESULT rc = qpfields::AddTextField(summaries, kSummaryTag, block, FT_SZ)) return rc;
    }
}

uint32_t QPArcDecodeSession(const char* xml, FIELD** session)
{
    if (xml == nullptr || session == nullptr) return QP_ERR_BAD_PARAMETER;
    FIELD* decoded = nullptr;
    const RESULT rc = ReadConversationXml(xml, &decoded);
    qpfields::FieldArray owner(decoded);
    if (*session == nullptr || (*session)->tag == nullptr) {
        // An array without fields may still be allocated, so it is freed before its pointer is
        // replaced.
        FreeFields(session);
        *session = owner.release();
        return rc;
    }
    // A session that already has fields keeps them and gets copies of the new ones; `owner` then
    // frees the originals.
    for (FIELD* field = owner.get(); field != nullptr && field->tag != nullptr; ++field)
        if (const RESULT copied = AppendCopyField(session, field)) return copied;
    // The reader's code is returned only after its fields have been handed over, so a caller can
    // receive fields together with an error.
    return rc;
}

uint32_t QPArcDecodeUsers(XMLParser* scanner, FIELD** users)
{
    return ReadParticipants(scanner, users);
}

uint32_t QPArcReadParticipants(const char* xml, N_FIELD** participants)
{
    if (participants == nullptr) return QP_ERR_BAD_PARAMETER;
    Scan scan;
    if (const uint32_t rc = scan.Start(xml)) return rc;
    // A missing list is an error, but a list without users is a success that adds nothing.
    if (!scan.Find("part")) return kNoElement;
    while (scan.Find("usr"))
        if (const uint32_t rc = AddParticipant(scan, participants)) return rc;
    return 0;
}

uint32_t QPArcGetXmlAttribute(const char* xml, const char* element, const char* attribute, char* buffer,
                              uint32_t capacity, uint32_t* length)
{
    if (element == nullptr || attribute == nullptr || buffer == nullptr || length == nullptr)
        return QP_ERR_BAD_PARAMETER;
    *length = 0;
    Scan scan;
    if (const uint32_t rc = scan.Start(xml)) return rc;
    // A missing element gives the same code as a missing attribute, so callers cannot tell the two
    // apart.
    if (!scan.Find(element)) return kNoAttribute;
    std::string_view value;
    if (!scan.Attribute(attribute, &value)) return kNoAttribute;
    if (capacity == 0 || value.size() > capacity - 1) return qpenv::kTextDoesNotFit;
    // The value is copied as written, with XML entities left undecoded, unlike the names in
    // QPArcReadParticipants.
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = '\0';
    *length = value.empty() ? 0 : static_cast<uint32_t>(value.size() + 1);
    return 0;
}

uint32_t QPArcGetXmlText(const char* xml, const char* element, char* buffer, uint32_t* length)
{
    if (element == nullptr || length == nullptr) return QP_ERR_BAD_PARAMETER;
    Scan scan;
    if (const uint32_t rc = scan.Start(xml)) return rc;
    if (!scan.Find(element)) return kNoElement;
    std::string_view content;
    if (!scan.Content(&content)) return kUnreadable;
    // Without a buffer only the size is reported. With one, *length is the capacity on entry and
    // the size used on return, so "abc" needs 4. Too small a buffer answers kUnreadable here, not
    // kTextDoesNotFit, and leaves *length as it was.
    if (buffer != nullptr) {
        if (*length == 0 || content.size() > *length - 1) return kUnreadable;
        std::copy(content.begin(), content.end(), buffer);
        buffer[content.size()] = '\0';
    }
    *length = content.empty() ? 0 : static_cast<uint32_t>(content.size() + 1);
    return 0;
}
