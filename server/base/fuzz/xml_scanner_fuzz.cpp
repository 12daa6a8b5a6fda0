// libFuzzer target for the XML scanner: the input bytes are scanned whole, three ways, with every
// stepping and reading routine, plus the entity routines over a terminated copy. Traps (as a crash) when a
// pass does not end, a pointer or length given back leaves the text, or the scanner's state goes out of
// its bounds; AddressSanitizer catches any read past the input (libFuzzer's buffer is exactly its size).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/base/xml_scanner.h"

namespace {

const XmlTagEntry kTags[] = {
    {"conv", 5001}, {"part", 5002}, {"/part", 5011}, {"usr", 5003},   {"evt", 5004},
    {"/evt", 5005}, {"txt", 5008},  {"/txt", 5009},  {"/conv", 5010}, {nullptr, 1003},
};

struct Pass {
    const char* text;
    size_t size;
    size_t steps = 0;

    void Check(bool ok) const
    {
        if (!ok) __builtin_trap();
    }
    // Every step of a pass moves forward, so a pass takes at most about one step per byte.
    void Step() { Check(++steps <= size + 16); }
    void CheckSpan(const char* p, uint32_t n) const
    {
        Check(p >= text && p <= text + size && n <= static_cast<size_t>(text + size - p));
    }
    void CheckState(const XMLParser& s) const
    {
        Check(s.depth <= XML_MAX_DEPTH);
        Check(s.position >= text && s.position <= text + size);
        Check(std::memchr(s.encoding, 0, sizeof s.encoding) != nullptr);
        Check(std::memchr(s.closingName, 0, sizeof s.closingName) != nullptr);
    }
};

// After a start tag: every way of reading its attributes and content.
void ReadElement(Pass& pass, XMLParser& s)
{
    char value[XML_BUFFER_SIZE];
    char small[8];
    char name[XML_BUFFER_SIZE];
    XMLGetAttribute(&s, "dn", value);
    XMLGetAttribute(&s, "time", small, sizeof small);
    const char* ptr = nullptr;
    uint32_t length = 0;
    if (XMLGetAttributePtr(&s, "type", &ptr, &length) == XML_ATTRIBUTE_FOUND) pass.CheckSpan(ptr, length);
    if (XMLGetTagData(&s, small, sizeof small, &ptr, &length) == XML_OK && ptr != nullptr)
        pass.CheckSpan(ptr, length);
    for (int i = 0; i < 64; ++i) {
        RESULT rc = XMLGetNextAttribute(&s, name, value);
        pass.CheckState(s);
        if (rc != XML_OK && rc != XML_CUT) break;
    }
}

// Pass 1: XMLGetNextTag and every reader after each item.
void ScanWithReaders(const char* text, size_t size)
{
    XMLParser s;
    if (XMLParserInit(&s, text, static_cast<uint32_t>(size)) != XML_OK) return;
    Pass pass{text, size};
    char name[XML_BUFFER_SIZE];
    for (;;) {
        pass.Step();
        RESULT rc = XMLGetNextTag(&s, name);
        pass.CheckState(s);
        if (rc >= XML_END) break;
        if (rc == XML_OK) ReadElement(pass, s);
        if (rc == XML_CDATA) {
            const char* ptr = nullptr;
            uint32_t length = 0;
            char small[4];
            if (XMLGetCData(&s, small, sizeof small, &ptr, &length) != XML_NO_CDATA)
                pass.CheckSpan(ptr, length);
        }
    }
}

// Pass 2: GetNextTag with a table, skipping elements chosen by the input itself.
void ScanWithSkips(const char* text, size_t size)
{
    XMLParser s;
    if (XMLParserInit(&s, text, static_cast<uint32_t>(size)) != XML_OK) return;
    Pass pass{text, size};
    char name[16];  // small on purpose: names are cut
    for (;;) {
        pass.Step();
        RESULT rc = GetNextTag(&s, name, kTags, sizeof name);
        pass.CheckState(s);
        if (rc >= XML_END && rc <= 4999) break;  // table tokens (5001...) go on
        if (rc == XML_UNKNOWN_TAG || rc == XML_CDATA ||
            (s.position < s.end && (static_cast<unsigned char>(*s.position) & 1))) {
            pass.Step();
            RESULT skip = XMLSkipElement(&s);
            pass.CheckState(s);
            if (skip != XML_OK) break;
        }
    }
}

// Pass 3: XMLFindTag and XMLFindTagAttribute until the end.
void ScanWithFind(const char* text, size_t size)
{
    XMLParser s;
    if (XMLParserInit(&s, text, static_cast<uint32_t>(size)) != XML_OK) return;
    Pass pass{text, size};
    char value[XML_BUFFER_SIZE];
    for (;;) {
        pass.Step();
        RESULT rc = XMLFindTagAttribute(&s, "<usr", "dn", value);
        pass.CheckState(s);
        if (rc >= XML_END && rc != XML_NO_ATTRIBUTE && rc != XML_CUT) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFF) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    if (size != 0) {  // length 0 means "up to the terminator", which these bytes do not have
        ScanWithReaders(text, size);
        ScanWithSkips(text, size);
        ScanWithFind(text, size);
    }

    // The same bytes as a terminated text (length 0 = up to the terminator) and through the entities.
    std::vector<char> copy(text, text + size);
    copy.push_back('\0');
    XMLParser s;
    if (XMLParserInit(&s, copy.data(), 0) == XML_OK) {
        Pass pass{copy.data(), std::strlen(copy.data())};
        char name[XML_BUFFER_SIZE];
        for (;;) {
            pass.Step();
            if (XMLGetNextTag(&s, name) >= XML_END) break;
        }
    }
    std::vector<char> decoded(copy.size());
    XMLToString(copy.data(), decoded.data());
    if (std::strlen(decoded.data()) > std::strlen(copy.data())) __builtin_trap();
    XMLToString(copy.data(), copy.data());  // in place
    std::vector<char> encoded(6 * std::strlen(copy.data()) + 1);
    char* terminator = StringToXML(copy.data(), encoded.data());
    if (terminator != encoded.data() + std::strlen(encoded.data())) __builtin_trap();
    return 0;
}
