// Preparation of an archive search's query fields and the query text built from them.
#include "server/aa/search/archive_query.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/wire/client_result_codes.h"
#include "server/aa/search/archive_search_tags.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

namespace {

// Carries a search's field array from the client's enciphered values to one query string.
// Deciphering must come first, because the preparation and the builder look for plain characters
// such as "=", "@" and quotes. The preparation then rewrites values and tags in place, and
// BuildArchiveQuery checks each value and joins the clauses. Arrays end at a null tag, and a
// failure midway leaves the earlier fields already changed, so callers should work on a copy, as
// the search thread does.
constexpr TextCipherKey kQueryKey = 2;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The fields whose values travel enciphered.
bool IsCipheredField(const FIELD& f)
{
    // One list serves both directions, so what was deciphered is enciphered again. A user id that
    // the preparation retags as a DN stays covered.
    return IsField(&f, QP_A_SZ_USERID) || IsField(&f, QP_A_SZ_DN) || IsField(&f, QP_A_SZ_OBJECT_ID) ||
           IsField(&f, QP_A_SZ_MESSAGE_BODY);
}

// Replaces a text field's value with `text` (a new field-allocator copy).
RESULT SetText(FIELD& f, std::string_view text)
{
    char* copy = nullptr;
    // Copied before the old value is freed: a failed allocation leaves the field as it was.
    if (RESULT rc = engine_fields::NewTextCopy(text, &copy); rc != 0) return rc;
    FreeFieldValue(&f);
    f.value = reinterpret_cast<uintptr_t>(copy);
    f.size = engine_fields::TextFieldSize(text.size());
    f.type = FT_SZ;
    return 0;
}

// Runs `convert` (EncryptEncodeAttribute or DecodeDecryptAttribute) over every enciphered value.
RESULT ConvertQueryFields(FIELD* fields, RESULT (*convert)(TextCipherKey, const char*, char**))
{
    for (FIELD* f = fields; f != nullptr && f->tag != nullptr; ++f) {
        if (!IsCipheredField(*f) || !engine_fields::IsPresent(f) || !engine_fields::IsTextField(*f)) continue;
        char* out = nullptr;
        if (RESULT rc = convert(kQueryKey, reinterpret_cast<const char*>(f->value), &out); rc != 0) return rc;
        // Taken into a string so that the converter's buffer is freed before SetText can return
        // early.
        const std::string text = out;
        MemFree_t(&out);
        if (RESULT rc = SetText(*f, text); rc != 0) return rc;
    }
    return 0;
}

// A value that may only hold words and the ".." joins of the preparation.
bool IsPlainValue(std::string_view v)
{
    // "cn..John..Smith" passes, "cn=John Smith" fails on its blank.
    return v.find_first_of(" \t()&|!\"'/<>\r\n") == std::string_view::npos;
}

// Parentheses that pair up, so the text cannot close its clause.
bool ParenthesesPair(std::string_view v)
{
    int depth = 0;
    for (char c : v) {
        if (c == '(') ++depth;
        // Counting alone would accept ")("; going below zero refuses it at the first character.
        // Parentheses inside quotes count too.
        if (c == ')' && --depth < 0) return false;
    }
    return depth == 0;
}

}  // namespace

std::string DnIndexForm(const std::string& dn)
{
    std::string out;
    bool afterSeparator = false;
    for (size_t i = 0; i < dn.size();) {
        if (dn[i] == '=' || dn[i] == ',') {
            out += "..";
            afterSeparator = true;
            ++i;
        } else if (IsBlank(dn[i])) {
            while (i < dn.size() && IsBlank(dn[i]))
                ++i;
            // Blanks after "=" or "," add nothing, as the separator already wrote its join: ", o"
            // becomes "..o", while "John  Smith" becomes "John..Smith".
            if (!afterSeparator) out += "..";
            afterSeparator = false;
        } else {
            out += dn[i++];
            afterSeparator = false;
        }
    }
    return out;
}

std::string PhraseForm(const std::string& text)
{
    std::string out;
    bool inPhrase = false;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            // The quote itself is dropped. Without a closing quote, the rest of the text is joined
            // as a phrase.
            inPhrase = !inPhrase;
            ++i;
        } else if (IsBlank(text[i])) {
            while (i < text.size() && IsBlank(text[i]))
                ++i;
            out += inPhrase ? ".." : " ";
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool ArcQueryTime(const char* text, uint32_t* secs)
{
    if (text == nullptr || *text == '\0') return false;
    // strtoll sets errno on overflow but never clears it; an old ERANGE would turn a good number
    // into INT32_MAX.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // Refuses text without digits and anything left after them, such as "12x"; *secs is then
    // untouched.
    if (end == text || *end != '\0') return false;
    // Read as the client's signed 32-bit number: larger values count as its largest.
    if (value < 0) {
        *secs = 0;
        // An overflow below the range arrives as LLONG_MIN and so also ends here as 0, before
        // errno is looked at.
        return true;
    }
    *secs = errno == ERANGE || value > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(value);
    return true;
}

RESULT ArcDecipherQueryFields(FIELD* fields)
{
    return ConvertQueryFields(fields, &DecodeDecryptAttribute);
}

RESULT ArcEncipherQueryFields(FIELD* fields)
{
    return ConvertQueryFields(fields, &EncryptEncodeAttribute);
}

RESULT ArcPrepareQueryFields(QP_Engine* engine, FIELD* fields)
{
    // One pooled connection for the whole preparation, taken at the first "@" value.
    DirConnection* conn = nullptr;
    // Keeps the address of `conn`, not its value, because the connection is taken later, inside
    // the loop; every return then passes through the release.
    struct Release {
        DirConnection** conn;
        ~Release() { DirReleaseConnection(conn); }
    } release{&conn};
    for (FIELD* f = fields; f != nullptr && f->tag != nullptr; ++f) {
        if (!engine_fields::IsPresent(f) || !engine_fields::IsTextField(*f)) continue;
        const std::string value(engine_fields::TextOf(*f));
        std::string prepared;
        bool isDn = false;
        // "=" is tested before "@", so a DN that contains an e-mail address is converted directly,
        // without a directory lookup.
        if (IsField(f, QP_A_SZ_USERID) && value.find('=') != std::string::npos) {
            prepared = DnIndexForm(value);
            isDn = true;
        } else if (IsField(f, QP_A_SZ_USERID) && value.find('@') != std::string::npos) {
            if (engine == nullptr || engine->directory.dir == nullptr) continue;
            if (conn == nullptr)
                if (RESULT rc = DirGetConnection(engine->directory.dir, &conn); rc != 0) return rc;
            uint32_t nameIsDn = 0;
            char* dn = nullptr;
            const RESULT rc = UserResolveName(
                conn, engine->directory.loginContexts, engine->directory.hostEntries, nullptr, value.c_str(),
                engine->directory.userIdAttribute, &nameIsDn, nullptr, &dn, nullptr);
            // A failed lookup is not returned as an error; it only leaves `found` empty.
            const std::string found = rc == 0 && dn != nullptr ? dn : "";
            MemFree_t(&dn);
            if (found.empty()) continue;  // no single user with a DN: the value stays a user id
            prepared = DnIndexForm(found);
            isDn = true;
        } else if (IsField(f, QP_A_SZ_MESSAGE_BODY)) {
            const size_t text = value.find_first_not_of(" \t");
            // Only a text whose first non-blank character is a quote is rewritten; red "green
            // apple" stays as it is, unmarked.
            if (text == std::string::npos || value[text] != '"') continue;
            prepared = PhraseForm(value);
        } else {
            continue;
        }
        if (RESULT rc = SetText(*f, prepared); rc != 0) return rc;
        if (isDn) {
            char* tag = nullptr;
            // The new tag is allocated before the old one is freed, so the field never lacks a
            // tag. The DN tag moves the value to the builder's DN clause.
            if (RESULT rc = engine_fields::NewTextCopy(QP_A_SZ_DN, &tag); rc != 0) return rc;
            MemFree_t(&f->tag);
            f->tag = tag;
        }
        // SetText leaves flags alone, so the mark survives enciphering and later selects the "/1"
        // head for a message text.
        f->flags = ARC_FIELD_PREPARED;
    }
    return 0;
}

RESULT BuildArchiveQuery(FIELD* fields, std::string* text)
{
    text->clear();
    uint32_t start = 0, end = 0;
    FIELD* from = engine_fields::FindPresent(fields, QP_A_SZ_START_TIME);
    if (from == nullptr || !ArcQueryTime(engine_fields::TextOf(*from).data(), &start))
        return ARC_ERR_NO_START_TIME;
    FIELD* to = engine_fields::FindPresent(fields, QP_A_SZ_END_TIME);
    if (to == nullptr || !ArcQueryTime(engine_fields::TextOf(*to).data(), &end)) return ARC_ERR_NO_END_TIME;
    char clause[64];
    // Times are eight hex digits: 0 and 2147483647 give ">00000000<7FFFFFFF". The clause is 43
    // characters long, and its first parenthesis stays open until the end of the build.
    std::snprintf(clause, sizeof clause, "((/summary = <conv<time >%08X<%08X)", start, end);
    std::string q = clause;

    auto append = [&q](const char* head, std::string_view value, size_t room) -> RESULT {
        // `room` covers the head and both closing parentheses; the longest user or DN head needs
        // 38 of its 40. With 43 characters in `q`, a value of 4013 just fits.
        if (q.size() + value.size() + room > ARC_QUERY_MAX) return ARC_ERR_QUERY_TOO_LONG;
        q.append(head).append(value).append(")");
        return 0;
    };
    // Every user id, then every DN, each in its own clause.
    const std::pair<const char*, const char*> clauses[] = {
        {QP_A_SZ_USERID, " & (/summary = <conv<part<usr<uid "},
        {QP_A_SZ_DN, " & (/1 /summary = <conv<part<usr<dn "}};
    for (const auto& [tag, head] : clauses)
        for (FIELD* f = fields; f != nullptr && f->tag != nullptr; ++f) {
            if (!IsField(f, tag) || !engine_fields::IsPresent(f) || !engine_fields::IsTextField(*f)) continue;
            const std::string_view v = engine_fields::TextOf(*f);
            if (v.empty()) continue;
            // The preparation does not touch fields that arrive tagged as DN, so one with blanks
            // is refused here.
            if (!IsPlainValue(v)) return QP_ERR_BAD_PARAMETER;
            if (RESULT rc = append(head, v, 40); rc != 0) return rc;
        }
    if (FIELD* body = engine_fields::FindPresent(fields, QP_A_SZ_MESSAGE_BODY);
        body != nullptr && !engine_fields::TextOf(*body).empty()) {
        const std::string_view v = engine_fields::TextOf(*body);
        // Blanks, quotes and operators are allowed in a message text, unlike in the other values.
        if (!ParenthesesPair(v)) return QP_ERR_BAD_PARAMETER;
        const char* head = body->flags == ARC_FIELD_PREPARED ? " & (/1 /summary = <conv<evt<txt "
                                                             : " & (/summary = <conv<evt<txt ";
        if (RESULT rc = append(head, v, 64); rc != 0) return rc;
    }
    if (FIELD* cid = engine_fields::FindPresent(fields, QP_A_SZ_OBJECT_ID);
        cid != nullptr && !engine_fields::TextOf(*cid).empty()) {
        const std::string_view v = engine_fields::TextOf(*cid);
        if (!IsPlainValue(v)) return QP_ERR_BAD_PARAMETER;
        if (RESULT rc = append(" & (/summary = <conv<cid ", v, 64); rc != 0) return rc;
    }
    *text = q + ")";
    return 0;
}
