// The criteria of a search and the identity of a conversation in words, for the agent's log.
#include "server/aa/search/search_audit.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "server/aa/archive/xml_tags.h"
#include "server/aa/search/archive_query.h"
#include "server/aa/search/archive_search_tags.h"
#include "server/base/field_allocator.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

using engine_fields::FieldArray;

namespace {

// Puts search criteria and stored conversations into short phrases. ArcDescribeSearch deciphers a
// copy of the request, makes a piece of each criterion it knows and has Join link them with
// semicolons. ArcDescribeConversation reads attributes from the record's markup and builds one
// phrase around the conversation's id. Quoted values go through Clipped and times through
// TimeText, so one long value cannot fill the line.
constexpr size_t kValueMax = 48;  // bytes of one value in a line
constexpr size_t kParticipantsMax = 4;

// `text` cut to kValueMax bytes (never inside a UTF-8 character), control characters as '?'.
std::string Clipped(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The cut waits for a byte that starts a character. With 47 bytes kept, a three-byte
        // character still goes in whole, and the dots follow after 50 bytes.
        if (out.size() >= kValueMax && (c & 0xC0) != 0x80) {
            out += "...";
            break;
        }
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return out;
}

std::string TimeText(uint32_t secs)
{
    const time_t t = secs;
    std::tm tm{};
    // The question mark stays when the seconds cannot be turned into a date.
    char text[32] = "?";
    if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

void Join(std::string* out, const std::string& piece)
{
    if (!out->empty()) *out += "; ";
    *out += piece;
}

}  // namespace

std::string ArcDescribeSearch(FIELD* request)
{
    FieldArray fields;
    // Deciphering rewrites the values in place, so it works on a copy and the caller's request
    // keeps its enciphered form.
    if (CopyFieldArray(fields.out(), request) != 0 || ArcDecipherQueryFields(fields.get()) != 0)
        return "criteria that cannot be deciphered";
    std::string out, from, to;
    bool whole = false;
    for (FIELD* f = fields.get(); f != nullptr && f->tag != nullptr; ++f) {
        if (!engine_fields::IsPresent(f)) continue;
        if (IsField(f, QP_A_UW_SEARCH_TYPE)) {
            // The type may arrive as a number or as text; 2 and "2" both mean whole conversations.
            whole = !engine_fields::IsTextField(*f) ? f->value == 2 : engine_fields::TextOf(*f) == "2";
            continue;
        }
        if (!engine_fields::IsTextField(*f)) continue;
        const std::string_view value = engine_fields::TextOf(*f);
        uint32_t secs = 0;
        if (IsField(f, QP_A_SZ_MESSAGE_BODY))
            Join(&out, "text \"" + Clipped(value) + "\"");
        else if (IsField(f, QP_A_SZ_USERID))
            Join(&out, "user id " + Clipped(value));
        else if (IsField(f, QP_A_SZ_DN))
            Join(&out, "participant " + Clipped(value));
        else if (IsField(f, QP_A_SZ_OBJECT_ID))
            Join(&out, "conversation " + Clipped(value));
        else if (IsField(f, QP_A_SZ_START_TIME) && ArcQueryTime(std::string(value).c_str(), &secs))
            from = TimeText(secs);
        else if (IsField(f, QP_A_SZ_END_TIME) && ArcQueryTime(std::string(value).c_str(), &secs))
            to = TimeText(secs);
    }
    // One bound is enough for this piece. A missing or unreadable one shows as a question mark,
    // e.g. "from ? to 2020-12-31 23:59 UTC".
    if (!from.empty() || !to.empty())
        Join(&out, "from " + (from.empty() ? "?" : from) + " to " + (to.empty() ? "?" : to) + " UTC");
    if (whole) Join(&out, "whole conversations");
    return out.empty() ? "no criteria" : out;
}

std::string ArcDescribeConversation(std::string_view record)
{
    xmltags::Element conv;
    if (xmltags::Find(record, "conv", &conv) != 0) return "a record without a conversation";
    std::string_view sid, cid, time;
    xmltags::Attribute(record, conv, "sid", &sid);
    xmltags::Attribute(record, conv, "cid", &cid);
    xmltags::Attribute(record, conv, "time", &time);
    std::string out = Clipped(sid) + " (conversation " + Clipped(cid);
    // The record holds its time in hexadecimal seconds: 5F5E1000 is 1600000000, which is
    // 2020-09-13 12:26.
    const unsigned long secs = std::strtoul(std::string(time).c_str(), nullptr, 16);
    if (!time.empty()) out += " of " + TimeText(static_cast<uint32_t>(secs)) + " UTC";
    xmltags::Element part, usr;
    std::vector<std::string> who;
    size_t more = 0;
    if (xmltags::Find(record, "part", &part) == 0) {
        // Each search goes on behind the last usr start tag and ends at one that lies beyond the
        // part element.
        for (size_t at = part.startEnd;
             xmltags::Find(record, "usr", &usr, at) == 0 && usr.start < part.contentEnd; at = usr.startEnd) {
            std::string_view name;
            if (!xmltags::Attribute(record, usr, "uid", &name)) xmltags::Attribute(record, usr, "dn", &name);
            // Six participants give four names and "and 2 more".
            if (who.size() < kParticipantsMax)
                who.push_back(Clipped(name));
            else
                ++more;
        }
    }
    for (size_t i = 0; i < who.size(); ++i)
        out += (i == 0 ? ": " : ", ") + who[i];
    if (more > 0) out += " and " + std::to_string(more) + " more";
    return out + ")";
}
