// The client/server protocol's wire format, without sockets: the form-encoded request body (groups of
// "&tag=..&cmd=..&val=..&type=.." read into a field array), URL encoding, request path normalisation and
// look-up, and the binary reply records (type, method, tag length, tag, value) written from a field array.
// The connection side (reading lines, sending replies) is wire_request.h.
//
// Results are 16-bit codes, 0 = success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/fields.h"

inline constexpr const char QP_A_SZ_RESULT_CODE[] = "QP_A_SZ_RESULT_CODE";
inline constexpr const char QP_A_SZ_TRANSACTION_ID[] = "QP_A_SZ_TRANSACTION_ID";
inline constexpr const char QP_A_FA_AU_SETTINGS[] = "QP_A_FA_AU_SETTINGS";
inline constexpr const char QP_A_UD_KEEPALIVE[] = "QP_A_UD_KEEPALIVE";

// Limits of one request: a request or header line may hold at most 2000 bytes, the body line 20000 (line
// ends not counted); a request over them is answered with status 500 and skipped.
inline constexpr size_t SMPL_LINE_LIMIT = 2000;
inline constexpr size_t SMPL_BODY_LIMIT = 20000;
// Decoded sizes of a group's tag, method and type (terminator included). A value is read whole, whatever
// its size: the body line bounds it. ReadRequestField copies a value into a buffer of SMPL_VALUE_BUFFER.
inline constexpr size_t SMPL_TAG_SIZE = 64;
inline constexpr size_t SMPL_METHOD_SIZE = 7;
inline constexpr size_t SMPL_TYPE_SIZE = 7;
inline constexpr size_t SMPL_VALUE_BUFFER = 4096;
// Nested arrays deeper than this are refused (a hostile body cannot recurse without bound).
inline constexpr int SMPL_NESTING_LIMIT = 16;

inline constexpr RESULT SMPL_ERR_URL_TABLE_FULL = 0x9601;
inline constexpr RESULT SMPL_ERR_NO_CONTEXT = 0x9602;
inline constexpr RESULT SMPL_ERR_NO_LOCATION = 0x9603;
inline constexpr RESULT SMPL_ERR_BAD_FIELD = 0x9604;  // a group a peer may not send, or that does not parse
inline constexpr RESULT SMPL_ERR_TOO_LONG = 0x9605;   // a group's tag, method or type longer than its size

// The method byte of a "cmd" character and back ("0" / 0 for any other).
uint8_t SmplMethodOfChar(char c);
char SmplCharOfMethod(uint8_t method);

// UrlFormEncode (server/base/url_form.h) into the caller's buffer: `output` holds at least
// 3 * strlen(text) + 1 bytes.
void UrlEncode(const char* text, char* output);

// Backslashes to "/", leading and trailing "/" removed, empty -> "/".
std::string SmplNormalizePath(std::string_view path);

// One group of the form text.
struct SmplFormGroup {
    std::string tag;
    uint8_t method = 0;
    std::string value;
    uint32_t type = 0;
};
class SmplForm {
  public:
    // Marks a form that reads the caller's text in place: the text must outlive the form.
    struct Borrowed {};
    // `form` is the body line behind its leading "?" (a text without "?" has no groups); the form keeps
    // a copy of it.
    explicit SmplForm(std::string_view form);
    SmplForm(std::string_view form, Borrowed);
    SmplForm(const SmplForm&) = delete;
    SmplForm& operator=(const SmplForm&) = delete;
    size_t count() const { return groups_; }
    // The group of the 1-based `index`: read; missing (past the last group); too long (its tag, method or
    // type passes its size); or malformed (an empty tag, a type that is not a decimal number). Reading
    // into the same `out` again reuses its strings' room.
    enum class Read { kRead, kMissing, kTooLong, kMalformed };
    Read Group(size_t index, SmplFormGroup* out) const;

  private:
    void Split(std::string_view text);
    std::string text_;  // the form's own copy, unless borrowed
    // The pieces of each name ("tag", "cmd", "val", "type") as found, in one block: name k's i-th piece
    // is pieces_[k * stride_ + i] (stride_: the most pieces a name can have in this form).
    std::string_view* pieces_ = nullptr;
    size_t stride_ = 0;
    // Room for the pieces of a usual request in the form itself; a larger form takes a block.
    std::string_view ownRoom_[4 * 32];
    std::vector<std::string_view> room_;
    size_t groups_ = 0;
};

// Reads groups from *index (1-based) into *fields: all of them (count -1) or `count`. Nested arrays
// (types 9 and 12) take the next "value" groups. Stops quietly after the last group. A group that cannot
// be taken is left out and the reading goes on, so that the transaction ID still arrives, but the result
// says that the request is to be refused: 0x9605 for a tag, method or type longer than its size, 0x9604
// for a type a peer may not send (pointers, handles, unknown types), a number or type that does not
// parse, nesting past SMPL_NESTING_LIMIT, or a tag or text value that is not peer text (SmplPeerText);
// the first refusal's code is returned. Otherwise a field-array code, or 0.
RESULT SmplReadFormFields(const SmplForm& form, int32_t count, size_t* index, FIELD** fields);
// True for text a peer may send in a tag or a text value: well-formed UTF-8 without a byte 0, which
// would cut the text wherever it is used as a C string.
bool SmplPeerText(std::string_view text);
// Copies the QP_A_SZ_TRANSACTION_ID value (at most size - 1 bytes) and removes the field; "" when none.
void SmplGetTransactionId(FIELD** fields, char* buffer, size_t size);

// Appends the reply records of `fields` (method 1, type 2 and type 14 are left out) to *out.
void WriteReplyRecords(const FIELD* fields, std::string* out);
// Appends the record of one text field (type 10, method 0) to *out, as WriteReplyRecords writes it.
void AppendTextRecord(const char* tag, std::string_view text, std::string* out);

// The content type ("type/subtype") of a file name by its extension; "application/octet-stream" when
// the table has none.
std::string_view SmplContentType(std::string_view name);

// URL look-up: walks `paths` (normalised) with their exact flags; the last match wins. -1 when none matched.
int SmplFindUrl(const std::string* paths, const bool* exact, size_t entries, std::string_view path);
