// Session summaries and their message-text extract.
#include "server/aa/archive/session_summary.h"

#include <cstring>

#include "server/aa/archive/xml_tags.h"

namespace {

constexpr std::string_view kSeparator = "   ";
constexpr std::string_view kMessageEvent = "6";

// Cuts a full extract so it ends cleanly: an entity missing its ';' goes from its '&', and a last byte
// that is not 7-bit takes its whole multi-byte character with it.
void CutCleanly(std::string* extract)
{
    // Checking the last '&' is enough, as the cut falls at the end: "fish &am" becomes "fish ".
    const size_t amp = extract->rfind('&');
    if (amp != std::string::npos && extract->find(';', amp) == std::string::npos) extract->resize(amp);
    if (extract->empty() || static_cast<unsigned char>(extract->back()) < 0x80) return;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, so a tail of E2 82 loses
    // both bytes.
    size_t i = extract->size() - 1;
    while (i > 0 && (static_cast<unsigned char>((*extract)[i]) & 0xC0) == 0x80) --i;
    extract->resize(i);
}

}  // namespace

std::string ArcMessageExtract(std::string_view record)
{
    std::string extract;
    xmltags::Element evt;
    // The search resumes right after the event's start tag, and the step also runs on continue, so
    // a skipped event is not found again.
    for (size_t from = 0; xmltags::Find(record, "evt", &evt, from) == 0; from = evt.startEnd) {
        std::string_view type;
        if (!xmltags::Attribute(record, evt, "type", &type) || type != kMessageEvent || !evt.closed) continue;
        const std::string_view body = xmltags::Content(record, evt);
        xmltags::Element txt;
        // Offsets in txt count from body, not from record, so its content must be taken from body.
        if (xmltags::Find(body, "txt", &txt) != 0 || !txt.closed) continue;
        std::string piece(xmltags::Content(body, txt));
        piece += kSeparator;
        // The separator counts towards the limit. With 250 bytes held, a 10-byte piece adds only
        // its first 5 and ends the loop; one that lands exactly on 255 is kept whole.
        if (extract.size() + piece.size() > ARC_EXTRACT_MAX) {
            extract.append(piece, 0, ARC_EXTRACT_MAX - extract.size());
            CutCleanly(&extract);
            break;
        }
        extract += piece;
    }
    return extract;
}

RESULT ArcBuildSummary(std::string_view sid, std::string_view keyText, std::string_view record,
                       uint32_t storedLength, std::string_view filePath, std::string* summary)
{
    xmltags::Element part;
    xmltags::Element conv;
    // Both lookups come before the first write, so a refused record leaves *summary as it was.
    // conv need not be closed, since only its start tag is used.
    if (xmltags::Find(record, "part", &part) != 0 || (!part.closed && !part.selfClosing)) return ARC_ERR_NOT_SUMMARISED;
    if (xmltags::Find(record, "conv", &conv) != 0) return ARC_ERR_NOT_SUMMARISED;
    std::string& s = *summary;
    s = "<info><sid>";
    s += sid;
    s += "</sid><aid>";
    s += keyText;
    s += "</aid><file>";
    s += filePath;
    s += "</file><slen>";
    s += std::to_string(storedLength);
    s += "</slen>";
    s += xmltags::RebuildStartTag(record, part, "part");
    s += xmltags::Content(record, part);
    s += "</part>";
    s += xmltags::RebuildStartTag(record, conv, "conv");
    s += ArcMessageExtract(record);
    s += "</conv></info>";
    return 0;
}

RESULT BuildSessionSummary(const char* sid, const char* keyText, const char* data, uint32_t n, const char* filePath,
                           char* buffer, uint32_t capacity, uint32_t* length)
{
    if (sid == nullptr || keyText == nullptr || data == nullptr || filePath == nullptr || length == nullptr)
        return ARC_ERR_NOT_SUMMARISED;
    std::string summary;
    // The text ends at the first NUL, which keeps zero padding out of the parse, while slen still
    // reports all n bytes: 997 characters padded to 1000 give 1000.
    const std::string_view record(data, strnlen(data, n));
    if (RESULT rc = ArcBuildSummary(sid, keyText, record, n, filePath, &summary); rc != 0) return rc;
    *length = static_cast<uint32_t>(summary.size());
    // *length is already set here, so a caller can ask for the size first, or learn it from a
    // too-small buffer.
    if (buffer == nullptr) return 0;
    if (capacity < summary.size() + 1) return ARC_ERR_RESULTS_TOO_BIG;
    std::memcpy(buffer, summary.c_str(), summary.size() + 1);
    return 0;
}
