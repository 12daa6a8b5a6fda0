/*
 * Converts texts between the interface's encoding and UTF-8. One process-wide value decides, at
 * each call, whether an untyped pointer is read as bytes or as 16-bit units, so buffers must match
 * the encoding set at that moment. Utf8ToApiText empties its output before it checks the size, so
 * a refused text leaves an empty one; Utf8CutInto ignores the encoding and shortens instead.
 */
#include "engine/text/api_text.h"

#include <atomic>
#include <cstring>

#include "engine/session/qp_session.h"
#include "engine/session/result_names.h"
#include "server/base/utf8.h"

namespace qpenv {
namespace {

std::atomic<uint16_t> g_encoding{0};

size_t WideLength(const uint16_t* text)
{
    size_t n = 0;
    while (text != nullptr && text[n] != 0) ++n;
    return n;
}

}  // namespace

uint16_t ApiEncoding()
{
    return g_encoding.load();
}

void SetApiEncoding(uint16_t encoding)
{
    // 1 and 2 are both stored as 1 and anything else as 0, so the other routines need just compare
    // with 1.
    g_encoding = encoding == 1 || encoding == 2 ? 1 : 0;
}

bool ApiTextIsEmpty(const void* text)
{
    if (text == nullptr) return true;
    return ApiEncoding() == 1 ? *static_cast<const uint16_t*>(text) == 0 : *static_cast<const char*>(text) == 0;
}

std::string ApiTextToUtf8(const void* text)
{
    if (text == nullptr) return {};
    if (ApiEncoding() != 1) return static_cast<const char*>(text);
    const auto* wide = static_cast<const uint16_t*>(text);
    // The size includes the terminator but the conversion's result does not, so the resize drops
    // the extra zero.
    std::string out(UnicodeToUTF8Size(wide), '\0');
    out.resize(UnicodeToUTF8(wide, out.data()));
    return out;
}

size_t ApiTextLength(const void* text)
{
    if (text == nullptr) return 0;
    return ApiEncoding() == 1 ? WideLength(static_cast<const uint16_t*>(text)) : std::strlen(static_cast<const char*>(text));
}

void ApiTextClear(void* out, uint32_t size)
{
    if (out == nullptr || size == 0) return;
    if (ApiEncoding() == 1)
        *static_cast<uint16_t*>(out) = 0;
    else
        *static_cast<char*>(out) = 0;
}

QPResultCode Utf8ToApiText(const std::string& text, void* out, uint32_t size)
{
    if (out == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    ApiTextClear(out, size);
    if (ApiEncoding() != 1) {
        // The terminator counts: a text of 5 bytes needs a size of 6.
        if (text.size() + 1 > size) return kTextDoesNotFit;
        std::memcpy(out, text.c_str(), text.size() + 1);
        return 0;
    }
    if (UTF8ToUnicodeSize(text.c_str()) > size) return kTextDoesNotFit;
    UTF8ToUnicode(text.c_str(), static_cast<uint16_t*>(out));
    return 0;
}

void Utf8CutInto(const std::string& text, char* out, uint32_t size)
{
    if (out == nullptr || size == 0) return;
    // One byte is kept for the terminator: with size 4, "Lunch" becomes "Lun".
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace qpenv
