// The LDIF reader and apply of the LDAP back-end (see ldap_ldif.h).
#include "server/directory/ldap_ldif.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "server/base/base64.h"
#include "server/base/paths.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"
#include "server/directory/ldap_schema.h"

// Process-wide switch: any value but 0 makes the line parser print its reasons to standard output.
int ldif_debug = 0;

namespace {

// Size of one read buffer, not a limit on lines: DirLDIFReadRecord joins the pieces of a longer
// one.
constexpr size_t kLineSize = 8192;
// Longest DN accepted, in bytes and without a NUL; DirLDIFParseRecord refuses a record with a
// longer one.
constexpr size_t kMaxDn = 271;
// Lines are read in steps of this size, and DirLDIFReadLine seeks back over what lies beyond the
// line end.
constexpr size_t kReadPiece = 100;

__attribute__((format(printf, 1, 2))) void Debug(const char* format, ...)
{
    if (!ldif_debug) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// A carriage return is not counted as a space: DirLDIFNextLine uses it to mark folds, and
// ldif_parse_line removes it separately.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// A malloc'd copy of `length` bytes with a NUL after them.
char* CopyBytes(const char* data, size_t length)
{
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, data, length);
    copy[length] = '\0';
    return copy;
}

struct FreeMalloc {
    void operator()(char* p) const { std::free(p); }
};
using MallocText = std::unique_ptr<char, FreeMalloc>;

// The LDAPMod array of a record's modifications (views into them).
class ModArray {
  public:
    // Builds the chain the SDK expects: a null-terminated list of modifications, each with a
    // null-terminated list of length-and-pointer values. Nothing is copied, so `mods` must stay
    // alive and unchanged while the array is in use.
    explicit ModArray(std::vector<DirLdifModification>& mods)
    {
        for (auto& mod : mods) {
            if (mod.values.empty() && mod.op == SDK_MOD_ADD) continue;  // nothing to add
            auto& values = values_.emplace_back();
            auto& binary = binary_.emplace_back();
            // All values go in before the next loop takes their addresses, because a growing
            // vector moves its elements.
            for (auto& value : mod.values) binary.push_back({value.size(), value.data()});
            for (auto& value : binary) values.push_back(reinterpret_cast<char*>(&value));
            values.push_back(nullptr);
            // SDK_MOD_BVALUES marks values that carry their length, so decoded base64 may contain
            // NUL bytes.
            entries_.push_back({mod.op | SDK_MOD_BVALUES, mod.type.data(), {nullptr}});
        }
        // The entries' addresses are taken in a second pass, once entries_ has stopped growing;
        // taken earlier, they would dangle after a reallocation.
        for (size_t i = 0; i < entries_.size(); ++i) {
            entries_[i].mod_bvalues = reinterpret_cast<SdkBerval**>(values_[i].data());
            pointers_.push_back(&entries_[i]);
        }
        pointers_.push_back(nullptr);
    }
    // True also when each modification was an add without values, so the caller has nothing to
    // send.
    bool empty() const { return entries_.empty(); }
    SdkLdapMod** get() { return pointers_.data(); }

  private:
    std::vector<std::vector<char*>> values_;
    std::vector<std::vector<SdkBerval>> binary_;
    std::vector<SdkLdapMod> entries_;
    std::vector<SdkLdapMod*> pointers_;
};

// Closes the file on every way out of the apply; create it only after a successful open.
struct FileCloser {
    KTRIO_HANDLE* file;
    ~FileCloser() { KtrioClose(file); }
};

// Ends the schema batch the apply began.
struct BatchEnd {
    DirRequest* request;
    ~BatchEnd() { DirLDAPSchemaEnd(request); }
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

// Copies one physical line and ends it with a single "\n", whatever line end the file uses.
// KTRIO_ERR_EOF comes together with the last line, so the buffer must be used on that code too.
// The file is left at the start of the next line, or right after the copied bytes when *cut is
// set.
RESULT DirLDIFReadLine(KTRIO_HANDLE* file, char* buffer, size_t size, size_t* length, bool* cut)
{
    if (!file || !buffer || !length) return DIRLDAP_ERR_BAD_ARGUMENT;
    if (size < 4) return DIRLDAP_ERR_SMALL_BUFFER;
    *length = 0;
    if (cut) *cut = false;
    buffer[0] = '\0';
    // Three bytes are held back, more than the added newline and NUL need; a buffer of 8192 takes
    // up to 8189 bytes of a line at once.
    const size_t room = size - 3;
    size_t used = 0;
    RESULT result = 0;
    bool ended = false;
    while (!ended && used < room) {
        char piece[kReadPiece];
        uint16_t got = 0;
        // Never asks for more than still fits, so after a cut no byte has been read and lost.
        const uint16_t want = static_cast<uint16_t>(std::min(kReadPiece, room - used));
        const RESULT rc = KtrioRead(file, KTRIO_CURRENT_POSITION, want, piece, &got);
        if (rc != 0 && rc != KTRIO_ERR_EOF) {
            buffer[0] = '\0';
            return rc;
        }
        size_t at = 0;
        while (at < got && piece[at] != '\r' && piece[at] != '\n') ++at;
        std::memcpy(buffer + used, piece, at);
        used += at;
        if (at < got) {
            // Back to the line end; a CR LF or LF CR pair is taken whole.
            KtrioSeek(file, -static_cast<int64_t>(got - at), KTRIO_SEEK_CUR, nullptr);
            char pair[2];
            uint16_t two = 0;
            const RESULT end = KtrioRead(file, KTRIO_CURRENT_POSITION, 2, pair, &two);
            // Two different line-end characters form one line end. In "\n\n" they are equal, so
            // the second is given back and becomes the empty line that closes a record.
            const bool whole = two == 2 && pair[0] != pair[1] && (pair[1] == '\r' || pair[1] == '\n');
            if (two == 2 && !whole) KtrioSeek(file, -1, KTRIO_SEEK_CUR, nullptr);
            ended = true;
            if (end == KTRIO_ERR_EOF && (two < 2 || whole)) {
                result = KTRIO_ERR_EOF;
            } else if (!whole) {
                // Was the line end the file's last byte?
                char probe;
                uint16_t one = 0;
                // Looks one byte ahead so that the last line itself reports the end of the file,
                // not an extra empty line on the next call. A byte that is found is put back.
                if (KtrioRead(file, KTRIO_CURRENT_POSITION, 1, &probe, &one) == KTRIO_ERR_EOF && one == 0)
                    result = KTRIO_ERR_EOF;
                else if (one == 1)
                    KtrioSeek(file, -1, KTRIO_SEEK_CUR, nullptr);
            }
        } else if (rc == KTRIO_ERR_EOF) {
            // The file's last line may lack a line end; it still gets its newline below.
            ended = true;
            result = KTRIO_ERR_EOF;
        }
    }
    if (cut) *cut = !ended;
    buffer[used] = '\n';
    buffer[used + 1] = '\0';
    *length = used + 1;
    return result;
}

// Collects lines up to an empty one. 0 means a record with more to follow, KTRIO_ERR_EOF the last
// record, which still has to be handled, and DIRLDAP_ERR_NO_ENTRY that only skipped lines were
// left. *lines is added to, not reset, so it runs on over the whole file.
RESULT DirLDIFReadRecord(KTRIO_HANDLE* file, uint32_t* lines, std::string& record)
{
    record.clear();
    std::vector<char> buffer(kLineSize);
    std::string line;
    while (true) {
        size_t length = 0;
        bool cut = false;
        const RESULT rc = DirLDIFReadLine(file, buffer.data(), buffer.size(), &length, &cut);
        if (rc != 0 && rc != KTRIO_ERR_EOF) return rc;
        // A line longer than the buffer comes in pieces: they are joined again, so no value is split.
        line.append(buffer.data(), cut ? length - 1 : length);
        // The newline of a cut piece was not in the file, so it is left off above and the next
        // piece joins directly.
        if (cut && rc == 0) continue;
        if (cut) line += '\n';
        if (lines) ++*lines;
        const bool empty = line == "\n";
        // Before a record begins, lines that start with a digit are dropped, such as a record
        // number on a line of its own. Inside a record they are kept.
        const bool number = record.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
        if (!(empty && record.empty()) && !number) {
            if (empty) return rc;  // the empty line after the record
            record += line;
        }
        line.clear();
        if (rc == KTRIO_ERR_EOF) return record.empty() ? DIRLDAP_ERR_NO_ENTRY : KTRIO_ERR_EOF;
    }
}

// Cuts the record in place and returns pointers into it, so the text must be writable, must
// outlive the lines and can be walked only once. Stops at an empty line or at the end.
char* DirLDIFNextLine(char** cursor)
{
    while (cursor && *cursor && **cursor && **cursor != '\n') {
        char* line = *cursor;
        char* at = line;
        while (true) {
            char* end = std::strchr(at, '\n');
            if (!end) {
                *cursor = at + std::strlen(at);
                break;
            }
            if (end[1] == ' ') {  // a continuation: both characters go
                // Overwriting the fold keeps the line in one piece without moving text. "cn: ab\n
                // c" becomes "cn: ab\r\rc", from which ldif_parse_line takes the value "abc".
                end[0] = '\r';
                end[1] = '\r';
                at = end + 2;
                continue;
            }
            *end = '\0';
            *cursor = end + 1;
            break;
        }
        // Comments are skipped with their continuations. The "-" separators can go too, because
        // each add, delete or replace line opens a new change by itself.
        if (line[0] != '#' && line[0] != '-') return line;
    }
    return nullptr;
}

// Looks at the first colon only, so the value in "cn: a::b" counts as plain.
bool DirLDIFIsBase64(const char* line)
{
    if (!line) return false;
    const char* colon = std::strchr(line, ':');
    return colon && colon[1] == ':';
}

int DirLDIFReadFileUrl(const char* url, char** content, int* length)
{
    if (!url || !content || !length || strncasecmp(url, "file://", 7) != 0) return -1;
    const char* rest = url + 7;
    const char* slash = std::strchr(rest, '/');
    if (!slash) return -1;
    // Only this machine's files: no host, or "localhost".
    const std::string host(rest, slash);
    if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return -1;
    std::string path;
    for (const char* p = slash; *p; ++p) {
        // HexDigit gives -1 for the closing NUL, so a "%" at the end of the text is copied as it
        // is and nothing past the end is read.
        if (*p == '%' && HexDigit(p[1]) >= 0 && HexDigit(p[2]) >= 0) {
            path += static_cast<char>(HexDigit(p[1]) * 16 + HexDigit(p[2]));
            p += 2;
        } else {
            path += *p;
        }
    }
    // An escape "%00" would end the path early when the file is opened, so another file than the
    // one written could be read.
    if (path.find('\0') != std::string::npos) return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::string data;
    try {
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The length is returned as an int, so larger content is refused.
    if (in.bad() || data.size() > 0x7FFFFFFF) return -1;
    char* copy = CopyBytes(data.data(), data.size());
    if (!copy) return -1;
    *content = copy;
    *length = static_cast<int>(data.size());
    return 0;
}

// Splits one logical line into malloc'd type and value, which the caller frees; `line` itself is
// not changed. On -1 the outputs are untouched. A return of 0 can still bring a null value: "cn:"
// gives an empty text, but "cn: " or "cn::" gives null with length 0.
int ldif_parse_line(const char* line, char** typeOut, char** valueOut, int* lengthOut)
{
    if (!line || !typeOut || !valueOut || !lengthOut) return -1;
    while (IsSpace(*line)) ++line;
    std::string text(line);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        Debug("ldif_parse_line: missing ':' after %s\n", text.c_str());
        return -1;
    }
    std::string type = text.substr(0, colon);
    while (!type.empty() && IsSpace(type.back())) type.pop_back();
    size_t at = colon + 1;
    char kind = ' ';
    // The marker counts only directly after the colon: in "cn: <x" the "<" belongs to the value.
    if (at < text.size() && (text[at] == '<' || text[at] == ':')) kind = text[at++];
    // Must be worked out before the blanks are skipped, or "cn:" and "cn: " would look the same.
    const bool nothing = at >= text.size();
    while (at < text.size() && IsSpace(text[at])) ++at;
    // The reader ends lines at carriage returns, so those found here in a record's text come from
    // unfolding. They have to go before the base64 text is decoded.
    std::string value;
    for (size_t i = at; i < text.size(); ++i)
        if (text[i] != '\r') value += text[i];
    const char* kindName = kind == '<' ? "URL " : kind == ':' ? "base64 " : "";
    MallocText typeCopy(CopyBytes(type.data(), type.size()));
    if (!typeCopy) {
        Debug("ldif_parse_line: type malloc failed");
        return -1;
    }
    if (nothing && kind == ' ') {  // "type:" alone is an empty value
        char* empty = CopyBytes("", 0);
        if (!empty) return -1;
        *typeOut = typeCopy.release();
        *valueOut = empty;
        *lengthOut = 0;
        return 0;
    }
    if (value.empty()) {
        Debug("ldif_parse_line: %s missing %svalue\n", type.c_str(), kindName);
        *typeOut = typeCopy.release();
        *valueOut = nullptr;
        *lengthOut = 0;
        return 0;
    }
    if (kind == '<') {
        char* content = nullptr;
        int length = 0;
        if (DirLDIFReadFileUrl(value.c_str(), &content, &length) != 0) {
            Debug("ldif_parse_line: %s: URL \"%s\" fetch failed\n", type.c_str(), value.c_str());
            return -1;
        }
        *typeOut = typeCopy.release();
        *valueOut = content;
        *lengthOut = length;
        return 0;
    }
    if (kind == ':') {
        const uint32_t size = BS64DecodedLength(value.data(), static_cast<uint32_t>(value.size()));
        if (size == BS64_MALFORMED) {
            char bad = '?';
            // Only for the message: picks the last character outside the base64 alphabet, or "?"
            // when the length or padding is at fault.
            for (char c : value)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') bad = c;
            Debug("ldif_parse_line: %s: invalid base64 encoding char (%c) 0x%x\n", type.c_str(), bad,
                  static_cast<unsigned>(static_cast<unsigned char>(bad)));
            return -1;
        }
        // Four characters give at most three bytes, and padding makes it fewer: "YWI=" gets 4 / 4
        // * 3 + 1 = 4 bytes of room and decodes to the two bytes "ab". `size` then sets the true
        // length.
        std::vector<char> decoded(value.size() / 4 * 3 + 1);
        BS64Decode(value.data(), static_cast<uint32_t>(value.size()), decoded.data());
        value.assign(decoded.data(), size);
    }
    char* copy = CopyBytes(value.data(), value.size());
    if (!copy) {
        Debug("ldif_parse_line: value malloc failed");
        return -1;
    }
    *typeOut = typeCopy.release();
    *valueOut = copy;
    *lengthOut = static_cast<int>(value.size());
    return 0;
}

// *op stays as it was when the word is unknown.
RESULT DirLDIFChangeOp(const char* word, int* op)
{
    if (!word || !op) return DIRLDAP_ERR_OPERATION;
    // 0, 1 and 2 go unchanged into the SDK's mod_op, so they must equal its add, delete and
    // replace values. -1 says that the record modifies an entry but no attribute operation has
    // been named yet.
    constexpr std::pair<const char*, int> kWords[] = {{"add", 0}, {"delete", 1}, {"replace", 2}, {"modify", -1}};
    for (const auto& [text, value] : kWords)
        if (strcasecmp(word, text) == 0) {
            *op = value;
            return 0;
        }
    return DIRLDAP_ERR_OPERATION;
}

void DirLDIFSubstitute(const char* replacement, std::string& text)
{
    static constexpr std::string_view kPlaceholder = "<schemaDn>";
    if (!replacement) return;
    // The search goes on behind the inserted text, so a replacement that contains the placeholder
    // itself cannot loop for ever. Without a replacement the placeholder stays in the text.
    for (size_t at = text.find(kPlaceholder); at != std::string::npos;
         at = text.find(kPlaceholder, at + std::strlen(replacement)))
        text.replace(at, kPlaceholder.size(), replacement);
}

// Turns a record's lines into one change. `record` is cut up in place and cannot be parsed again.
// *op is input as well as output: attribute lines use the value left by an earlier line or record
// until one sets it. After an error *change may be partly filled.
RESULT DirLDIFParseRecord(char* record, const char* schemaDn, int* op, DirLdifChange* change)
{
    *change = DirLdifChange{};
    std::string& dn = change->dn;
    bool& isAdd = change->isAdd;
    std::string& attribute = change->attribute;
    std::vector<DirLdifModification>& mods = change->mods;
    char* cursor = record;
    while (char* line = DirLDIFNextLine(&cursor)) {
        char* rawType = nullptr;
        char* rawValue = nullptr;
        int length = 0;
        if (ldif_parse_line(line, &rawType, &rawValue, &length) != 0) return DIRLDAP_ERR_LINE_REFUSED;
        // Owns both texts from here on, so every return and the `continue` below free them.
        MallocText typeOwner(rawType), valueOwner(rawValue);
        const bool base64 = DirLDIFIsBase64(line);
        std::string type(rawType);
        // Built with the length because a decoded value may contain NUL bytes; a missing value
        // becomes an empty one.
        std::string value = rawValue ? std::string(rawValue, static_cast<size_t>(length)) : std::string();
        DirLDIFSubstitute(schemaDn, type);
        // Decoded values may be binary and are passed on byte for byte.
        if (!base64) DirLDIFSubstitute(schemaDn, value);
        // Once a DN or a change has been seen, "version" is treated as an ordinary attribute.
        if (dn.empty() && mods.empty() && strcasecmp(type.c_str(), "version") == 0) {
            continue;  // the file's version line
        } else if (strcasecmp(type.c_str(), "dn") == 0) {
            if (value.size() > kMaxDn) return DIRLDAP_ERR_LINE_REFUSED;
            dn = value;
        } else if (strcasecmp(type.c_str(), "changetype") == 0) {
            if (DirLDIFChangeOp(value.c_str(), op) != 0) return DIRLDAP_ERR_OPERATION;
            // "changetype: add" leaves the flag alone; any other accepted word turns the record
            // into a modify of an existing entry.
            if (*op != 0) isAdd = false;
        } else if (strcasecmp(type.c_str(), "add") == 0 || strcasecmp(type.c_str(), "delete") == 0 ||
                   strcasecmp(type.c_str(), "replace") == 0) {
            DirLDIFChangeOp(type.c_str(), op);
            // Kept for the failure report, which names the last attribute an add, delete or
            // replace line mentioned.
            attribute = value;
            // The attribute's own change, so that a delete or replace without values is sent too.
            if (!isAdd) mods.push_back({*op, false, value, {}});
        } else {
            DirLdifModification* target = nullptr;
            // In an add record, values of one type are gathered wherever they stand. In a modify
            // only the latest change may take more values, since the order of changes matters.
            // "replace: mail" followed by two "mail:" lines thus gives one replace with two
            // values.
            for (auto& mod : mods)
                if ((isAdd || &mod == &mods.back()) && strcasecmp(mod.type.c_str(), type.c_str()) == 0 &&
                    mod.op == *op)
                    target = &mod;
            if (target) {
                target->values.push_back(std::move(value));
            } else {
                mods.push_back({*op, base64, type, {}});
                mods.back().values.push_back(std::move(value));
            }
        }
    }
    return 0;
}

// Reads, parses and sends one record at a time, so records sent before an error stay applied. The
// result is the first server failure, even if later records succeed; a file that cannot be read or
// parsed ends the apply at once with its own code.
RESULT DirLDAPApplyLdif(DirRequest* request, DirAppCallback callback, uintptr_t callbackValue, const char* path,
                        int continueFlag)
{
    if (!request || !path) return DIR_ERR_MISSING_ARGUMENT;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return DIRLDAP_ERR_NOT_AVAILABLE;
    int kind = 0;
    if ((rc = DirLDAPGetServerKind(request, &kind)) != 0) return rc;
    if (kind == DIRLDAP_SERVER_AD) return DIRLDAP_ERR_SERVER_KIND;
    if ((rc = DirLDAPSchemaBegin(request, DIRLDAP_BATCH_SAVE_EACH | DIRLDAP_BATCH_DETECT)) != 0) return rc;
    // Declared before the file's closer, so on return the file is closed first and the batch ended
    // after it.
    BatchEnd batch{request};

    char fullPath[1024];
    // KtrioPathBuild is not told the buffer's size, so the length is checked beforehand.
    if (std::strlen(path) >= sizeof fullPath) return DIRLDAP_ERR_BAD_ARGUMENT;
    if ((rc = KtrioPathBuild(path, nullptr, nullptr, nullptr, fullPath)) != 0) return rc;
    if ((rc = KtrioExist(fullPath)) != 0) return rc;
    KTRIO_HANDLE file{};
    if ((rc = _KtrioOpen(fullPath, KTRIO_OPEN_READ, &file, 1)) != 0) return rc;
    FileCloser closer{&file};
    const DirLDAPApi& api = session->owner->api;
    // Null leaves "<schemaDn>" in the file's text as it is.
    const char* schemaDn = session->subschemaDn[0] ? session->subschemaDn : nullptr;

    RESULT result = 0;
    int op = 0;  // carries over from one record to the next until a line sets it
    uint32_t lines = 0;
    std::string record;
    RESULT readRc = DirLDIFReadRecord(&file, &lines, record);
    while (readRc == 0 || readRc == KTRIO_ERR_EOF) {
        // The end-of-file code arrives with a full record, so it is noted here and acted on after
        // the record has been sent.
        const bool last = readRc == KTRIO_ERR_EOF;
        DirLdifChange change;
        if (const RESULT parsed = DirLDIFParseRecord(record.data(), schemaDn, &op, &change); parsed != 0)
            return parsed;
        const std::string& dn = change.dn;
        const bool isAdd = change.isAdd;
        const std::string& attribute = change.attribute;
        std::vector<DirLdifModification>& mods = change.mods;
        // Points into `change`, so both are made anew for each record and live to the end of the
        // pass.
        ModArray array(mods);
        if (!array.empty()) {
            const int code = isAdd ? api.add_ext_s(session->ld, dn.c_str(), array.get(), nullptr, nullptr)
                                   : api.modify_ext_s(session->ld, dn.c_str(), array.get(), nullptr, nullptr);
            if (code != 0) {
                const RESULT mapped = DirLDAPFail(request, code);
                // A later failure does not replace the first one.
                if (result == 0) result = mapped;
                // 68 (entry already exists) and 20 (attribute or value exists) are what applying
                // the same file twice produces; only these let the apply go on, and only with
                // continueFlag.
                bool stop = !continueFlag || (code != 68 && code != 20);
                if (callback) {
                    // The texts belong to this record's change, so a callback that wants to keep
                    // them must copy them.
                    DirLdifFailure failure{mapped, attribute.empty() ? nullptr : attribute.c_str(),
                                           dn.empty() ? "Unknown" : dn.c_str()};
                    // The callback can stop an apply that would go on, but returning 0 does not
                    // undo a stop already decided.
                    if (callback(callbackValue, isAdd ? DIR_CB_LDIF_ADD_FAILED : DIR_CB_LDIF_MODIFY_FAILED,
                                 &failure) != 0)
                        stop = true;
                }
                if (stop) return result;
            }
        }
        if (last) break;
        readRc = DirLDIFReadRecord(&file, &lines, record);
    }
    // DIRLDAP_ERR_NO_ENTRY is a normal end here: the file closed with empty lines after its last
    // record, or held no record.
    if (readRc != 0 && readRc != KTRIO_ERR_EOF && readRc != DIRLDAP_ERR_NO_ENTRY) return readRc;
    return result;
}
