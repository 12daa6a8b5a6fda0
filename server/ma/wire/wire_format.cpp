// The client/server protocol's wire format without sockets: form groups, URL coding, paths, reply records.
#include "server/ma/wire/wire_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "server/base/ascii_case.h"
#include "server/base/little_endian.h"
#include "server/base/url_form.h"
#include "server/base/utf8.h"
#include "server/engine/engine_fields.h"

namespace {

struct MethodChar {
    char c;
    uint8_t method;
};
constexpr MethodChar kMethods[] = {{'1', 5},  {'2', 2},  {'3', 3},  {'4', 42}, {'5', 41}, {'6', 40},
                                   {'7', 20}, {'8', 19}, {'9', 17}, {'A', 16}, {'B', 15}, {'C', 14},
                                   {'D', 12}, {'E', 10}, {'F', 6},  {'G', 4}};

// Types a peer may send: numbers in place, texts and nested arrays. Everything else would make the
// array own or follow a pointer that came off the wire.
bool PeerType(uint32_t type)
{
    switch (type) {
        case FT_SB: case FT_UB: case FT_SW: case FT_UW: case FT_SD: case FT_UD: case FT_B:
        case FT_SZ: case FT_DN: case FT_FA: case FT_MULTI:
            return true;
        default:
            return false;
    }
}

bool Skipped(const FIELD& field)
{
    return field.method == FM_IGNORE || field.type == FT_BYTES || field.type == FT_MEMORY;
}

// A text value: its length with the terminator, then the text and its terminator.
void AppendTextValue(std::string_view text, std::string* out)
{
    AppendFixed32(out, uint32_t(text.size() + 1));
    out->append(text);
    out->push_back('\0');
}

// A record's type and method bytes and its tag (a text value).
void AppendRecordHead(uint8_t type, uint8_t method, const char* tag, std::string* out)
{
    const char head[2] = {static_cast<char>(type), static_cast<char>(method)};
    out->append(head, 2);
    AppendTextValue(tag, out);
}

// Reads groups into *fields. A group that cannot be taken is left out and the reading goes on; the first
// refusal's code is kept in *refusal. Returns a field-array code, or 0.
RESULT ReadGroups(const SmplForm& form, int32_t count, size_t* index, FIELD** fields, int depth,
                  RESULT* refusal)
{
    const auto refuse = [refusal](RESULT code) {
        if (*refusal == 0) *refusal = code;
    };
    SmplFormGroup group;  // one for the whole reading: its strings keep their room
    for (int32_t n = 0; count < 0 || n < count; ++n) {
        const SmplForm::Read read = form.Group(*index, &group);
        if (read == SmplForm::Read::kMissing) return 0;
        ++*index;
        if (read != SmplForm::Read::kRead) {
            refuse(read == SmplForm::Read::kTooLong ? SMPL_ERR_TOO_LONG : SMPL_ERR_BAD_FIELD);
            continue;
        }
        const bool text = group.type == FT_SZ || group.type == FT_DN;
        if (!PeerType(group.type) || !SmplPeerText(group.tag) || (text && !SmplPeerText(group.value))) {
            refuse(SMPL_ERR_BAD_FIELD);
            continue;
        }
        if (text) {
            if (RESULT rc = engine_fields::AddTextField(fields, group.tag.c_str(), group.value, uint8_t(group.type),
                                                        group.method);
                rc != 0)
                return rc;
            continue;
        }
        char* end = nullptr;
        errno = 0;
        unsigned long long number = std::strtoull(group.value.c_str(), &end, 10);
        if (group.value.empty() || end != group.value.c_str() + group.value.size() || errno != 0 ||
            number > 0xFFFFFFFFull) {
            refuse(SMPL_ERR_BAD_FIELD);
            continue;
        }
        if (group.type == FT_FA || group.type == FT_MULTI) {
            // Past the nesting limit the groups that would be nested are read at this level instead.
            if (number != 0 && depth >= SMPL_NESTING_LIMIT) {
                refuse(SMPL_ERR_BAD_FIELD);
                continue;
            }
            engine_fields::FieldArray nested;
            if (number != 0) {
                if (RESULT rc = ReadGroups(form, int32_t(std::min<unsigned long long>(number, 0x7FFFFFFF)), index,
                                           nested.out(), depth + 1, refusal);
                    rc != 0)
                    return rc;
            }
            if (RESULT rc = AddField(fields, group.tag.c_str(), 0, group.method, 0,
                                     reinterpret_cast<uintptr_t>(nested.get()), uint8_t(group.type));
                rc != 0)
                return rc;
            nested.release();
            continue;
        }
        if (RESULT rc = AddField(fields, group.tag.c_str(), 0, group.method, 0, uintptr_t(number), uint8_t(group.type));
            rc != 0)
            return rc;
    }
    return 0;
}

}  // namespace

uint8_t SmplMethodOfChar(char c)
{
    for (const auto& m : kMethods)
        if (m.c == c) return m.method;
    return 0;
}

char SmplCharOfMethod(uint8_t method)
{
    for (const auto& m : kMethods)
        if (m.method == method) return m.c;
    return '0';
}

void UrlEncode(const char* text, char* output)
{
    if (output == nullptr) return;
    std::string encoded = UrlFormEncode(text != nullptr ? text : "");
    std::memcpy(output, encoded.c_str(), encoded.size() + 1);
}

std::string SmplNormalizePath(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    size_t first = out.find_first_not_of('/');
    if (first == std::string::npos) return "/";
    size_t last = out.find_last_not_of('/');
    return out.substr(first, last - first + 1);
}

SmplForm::SmplForm(std::string_view text) : text_(text)
{
    Split(text_);
}

SmplForm::SmplForm(std::string_view text, Borrowed)
{
    Split(text);
}

void SmplForm::Split(std::string_view form)
{
    size_t start = form.find('?');
    if (start == std::string_view::npos) return;
    form.remove_prefix(start + 1);
    // One block for the pieces of all four names. No name has more pieces than the form has pairs, nor
    // more than (length + 1) / 5: a piece is a pair of at least four bytes ("val=") and pairs are parted
    // by "&". The second bound keeps a hostile form of empty pairs from asking for a large block.
    size_t pairs = 1;
    for (size_t at = form.find('&'); at != std::string_view::npos; at = form.find('&', at + 1)) ++pairs;
    stride_ = std::min(pairs, (form.size() + 1) / 5);
    if (4 * stride_ <= std::size(ownRoom_)) {
        pieces_ = ownRoom_;
    } else {
        room_.resize(4 * stride_);
        pieces_ = room_.data();
    }
    static constexpr std::string_view kNames[4] = {"tag", "cmd", "val", "type"};
    size_t found[4] = {};
    bool open[4] = {true, true, true, true};
    while (true) {
        const size_t amp = form.find('&');
        const std::string_view pair = form.substr(0, amp);
        const size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        for (int k = 0; k < 4; ++k) {
            if (!open[k] || name.size() != kNames[k].size() || !EqualsNoCase(name, kNames[k])) continue;
            if (eq == std::string_view::npos) {
                open[k] = false;  // the name without "=" ends the search for it
                continue;
            }
            if (found[k] < stride_) pieces_[k * stride_ + found[k]++] = pair.substr(eq + 1);
        }
        if (amp == std::string_view::npos) break;
        form.remove_prefix(amp + 1);
    }
    groups_ = std::min({found[0], found[1], found[2], found[3]});
}

SmplForm::Read SmplForm::Group(size_t index, SmplFormGroup* out) const
{
    if (index == 0 || index > groups_) return Read::kMissing;
    const size_t i = index - 1;
    // The method and type are short: their decoded texts stay within the string's own room.
    std::string method, type;
    UrlFormDecodeInto(pieces_[i], &out->tag);
    UrlFormDecodeInto(pieces_[stride_ + i], &method);
    UrlFormDecodeInto(pieces_[2 * stride_ + i], &out->value);
    UrlFormDecodeInto(pieces_[3 * stride_ + i], &type);
    if (out->tag.size() >= SMPL_TAG_SIZE || method.size() >= SMPL_METHOD_SIZE ||
        type.size() >= SMPL_TYPE_SIZE)
        return Read::kTooLong;
    if (out->tag.empty() || type.empty()) return Read::kMalformed;
    out->method = method.empty() ? 0 : SmplMethodOfChar(method[0]);
    out->type = 0;
    for (char c : type) {
        if (c < '0' || c > '9') return Read::kMalformed;
        out->type = out->type * 10 + uint32_t(c - '0');
    }
    return Read::kRead;
}

RESULT SmplReadFormFields(const SmplForm& form, int32_t count, size_t* index, FIELD** fields)
{
    if (index == nullptr || fields == nullptr) return SMPL_ERR_NO_CONTEXT;
    RESULT refusal = 0;
    const RESULT rc = ReadGroups(form, count, index, fields, 0, &refusal);
    return rc != 0 ? rc : refusal;
}

bool SmplPeerText(std::string_view text)
{
    return text.find('\0') == std::string_view::npos && UTF8IsWellFormed(text);
}

void SmplGetTransactionId(FIELD** fields, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    if (fields == nullptr || *fields == nullptr) return;
    FIELD* field = LocateFieldExact(QP_A_SZ_TRANSACTION_ID, *fields);
    if (field == nullptr) return;
    if ((field->type == FT_SZ || field->type == FT_DN) && field->value != 0) {
        std::strncpy(buffer, reinterpret_cast<const char*>(field->value), size - 1);
        buffer[size - 1] = '\0';
    }
    RemoveField(field);
}

void WriteReplyRecords(const FIELD* fields, std::string* out)
{
    for (const FIELD* field = fields; field != nullptr && field->tag != nullptr; ++field) {
        if (Skipped(*field)) continue;
        AppendRecordHead(field->type, field->method, field->tag, out);
        if (field->type == FT_FA || field->type == FT_MULTI) {
            const auto* nested = reinterpret_cast<const FIELD*>(field->value);
            uint32_t count = 0;
            for (const FIELD* n = nested; n != nullptr && n->tag != nullptr; ++n) count += Skipped(*n) ? 0 : 1;
            AppendFixed32(out, count);
            WriteReplyRecords(nested, out);
        } else if (field->type == FT_SZ || field->type == FT_DN) {
            const char* text = reinterpret_cast<const char*>(field->value);
            if (text == nullptr) {
                AppendFixed32(out, 0);
            } else {
                AppendTextValue(text, out);
            }
        } else {
            AppendFixed32(out, uint32_t(field->value));
        }
    }
}

void AppendTextRecord(const char* tag, std::string_view text, std::string* out)
{
    AppendRecordHead(FT_SZ, FM_PLAIN, tag, out);
    AppendTextValue(text, out);
}

int SmplFindUrl(const std::string* paths, const bool* exact, size_t entries, std::string_view path)
{
    int found = -1;
    for (size_t i = 0; i < entries; ++i) {
        const std::string& entry = paths[i];
        const size_t n = std::min(entry.size(), path.size());
        if (n == 0 || !EqualsNoCase(std::string_view(entry).substr(0, n), path.substr(0, n))) continue;
        if (exact[i] && !(n == entry.size() && (path.size() == n || path[n] == '?'))) continue;
        found = int(i);
    }
    return found;
}
