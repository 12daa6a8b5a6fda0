// XML scanner: tag stepping, attributes, element text and CDATA over a text held in memory.
// Every look at a character is bounded by the scanner's end; nothing here allocates.
#include "server/base/xml_scanner.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && IsBlank(*p))
        ++p;
    return p;
}

bool StartsWith(const char* p, const char* end, const char* literal, size_t n)
{
    return p < end && static_cast<size_t>(end - p) >= n && std::memcmp(p, literal, n) == 0;
}

// The first occurrence of `pattern` (n bytes, n >= 1) in [from, end), or null.
const char* Find(const char* from, const char* end, const char* pattern, size_t n)
{
    if (from >= end || static_cast<size_t>(end - from) < n) return nullptr;
    const char* const last = end - n;  // the last place a match can start
    for (const char* p = from; p <= last; ++p) {
        p = static_cast<const char*>(std::memchr(p, pattern[0], static_cast<size_t>(last - p) + 1));
        if (p == nullptr) return nullptr;
        if (std::memcmp(p, pattern, n) == 0) return p;
    }
    return nullptr;
}

const char* FindChar(const char* from, const char* end, char c)
{
    if (from >= end) return nullptr;
    return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

// The first ">" outside double quotes in [from, end), or null.
const char* FindTagEnd(const char* from, const char* end)
{
    bool quoted = false;
    for (const char* p = from; p < end; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == '>' && !quoted)
            return p;
    }
    return nullptr;
}

// The "<" of the first "</" + name followed by a blank, tab, line end or ">" in [from, end), or null.
const char* FindClosingTag(const char* from, const char* end, const char* name)
{
    const size_t n = std::strlen(name);
    for (const char* p = Find(from, end, "</", 2); p != nullptr; p = Find(p + 2, end, "</", 2)) {
        const char* after = p + 2 + n;
        if (after<end&& static_cast<size_t>(end - (p + 2))> n && std::memcmp(p + 2, name, n) == 0 &&
            (IsBlank(*after) || *after == '>'))
            return p;
    }
    return nullptr;
}

// The end of an unquoted attribute value: a blank, ">", "/>" or the end.
const char* UnquotedEnd(const char* p, const char* end)
{
    while (p < end && !IsBlank(*p) && *p != '>' && !(*p == '/' && p + 1 < end && p[1] == '>'))
        ++p;
    return p;
}

// Copies n bytes into a buffer of `size` bytes, cut to size - 1 and terminated; true when all of it fit.
bool CopyCut(char* buffer, size_t size, const char* from, size_t n)
{
    if (buffer == nullptr || size == 0) return n == 0;
    const size_t m = std::min(n, size - 1);
    if (m != 0) std::memcpy(buffer, from, m);
    buffer[m] = '\0';
    return m == n;
}

void Clear(char* buffer, size_t size)
{
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
}

const char* TextStart(const XMLParser* s)
{
    return s->end - s->length;
}

// Closes one open element (when any); `clearSlot` also empties its name.
void CloseLevel(XMLParser* s, bool clearSlot)
{
    if (s->depth == 0) return;
    s->depth--;
    if (clearSlot) s->stack[s->depth][0] = '\0';
}

// Opens one element named [name, name + n) (n <= XML_MAX_NAME). False when the stack is full.
bool OpenLevel(XMLParser* s, const char* name, size_t n)
{
    if (s->depth >= XML_MAX_DEPTH) return false;
    std::memcpy(s->stack[s->depth], name, n);
    s->stack[s->depth][n] = '\0';
    s->depth++;
    return true;
}

// Ends the pass: the position goes to the end of the text, so every later step answers 2000.
RESULT Fail(XMLParser* s, RESULT code)
{
    s->position = s->end;
    s->inTag = 0;
    s->inCData = 0;
    s->attributes = nullptr;
    return code;
}

// Where the current start tag's attributes are read from; null when the scanner is not inside one.
bool InStartTag(const XMLParser* s)
{
    return s->inTag && s->attributes != nullptr && s->position != nullptr;
}

// An attribute of the current start tag: its value's place, and whether the closing quote was met.
struct AttributeValue {
    const char* start = nullptr;
    size_t length = 0;
    bool closed = false;
};

// Looks for the attribute `name` from the attribute area (Algorithms, XMLGetAttribute). Other attributes
// are passed over within this tag only, so a later tag's attribute is never taken for this one's.
bool FindAttribute(const XMLParser* s, const char* name, AttributeValue* out)
{
    if (!InStartTag(s) || name == nullptr || *name == '\0') return false;
    const size_t n = std::strlen(name);
    const char* const end = s->end;
    const char* p = s->attributes;
    for (;;) {
        p = SkipBlanks(p, end);
        if (p >= end || *p == '>' || *p == '/') return false;
        if (StartsWith(p, end, name, n)) {
            const char* q = SkipBlanks(p + n, end);
            if (q < end && *q == '=') {
                q = SkipBlanks(q + 1, end);
                out->start = q;
                if (q < end && *q == '"') {
                    out->start = q + 1;
                    const char* close = FindChar(q + 1, end, '"');
                    out->closed = close != nullptr;
                    out->length = static_cast<size_t>((close != nullptr ? close : end) - out->start);
                } else {
                    out->length = static_cast<size_t>(UnquotedEnd(q, end) - q);
                }
                return true;
            }
        }
        // Pass over this attribute: its name, "=", and its value.
        while (p < end && !IsBlank(*p) && *p != '=' && *p != '>' && *p != '/')
            ++p;
        p = SkipBlanks(p, end);
        if (p < end && *p == '=') {
            p = SkipBlanks(p + 1, end);
            if (p < end && *p == '"') {
                const char* close = FindChar(p + 1, end, '"');
                if (close == nullptr) return false;
                p = close + 1;
            } else {
                p = UnquotedEnd(p, end);
            }
        }
    }
}

// The declaration or comment at p ("<!" or "<?"): name, encoding, position past its end. 1001 or 2000.
RESULT ReadDeclaration(XMLParser* s, const char* p, char* full, size_t fullSize)
{
    const char* const end = s->end;
    const char* close;  // its final ">"
    if (StartsWith(p, end, "<!--", 4)) {
        const char* dashes = Find(p + 4, end, "-->", 3);  // a comment may hold ">"
        close = dashes != nullptr ? dashes + 2 : nullptr;
    } else {
        close = FindChar(p + 2, end, '>');
    }
    if (close == nullptr) return Fail(s, XML_END);

    const char* nameEnd = p + 2;
    while (nameEnd < close && !IsBlank(*nameEnd))
        ++nameEnd;
    CopyCut(full, fullSize, p + 2, static_cast<size_t>(nameEnd - (p + 2)));

    const char* enc = Find(p + 2, close, "encoding=", 9);
    if (enc != nullptr && enc + 9 < close && enc[9] == '"') {
        const char* v = enc + 10;
        const char* q = FindChar(v, close, '"');
        const char* vEnd = q != nullptr ? q : close;
        CopyCut(s->encoding, sizeof s->encoding, v, static_cast<size_t>(vEnd - v));
    }
    s->position = close + 1;
    s->inTag = 0;
    s->attributes = nullptr;
    return XML_DECLARATION;
}

// The closing tag at p ("</"). 1004 (position on its ">"), 3001 (position on the "<" met), 2000 or 3004.
RESULT ReadClosingTag(XMLParser* s, const char* p, char* full, size_t fullSize)
{
    const char* const end = s->end;
    CloseLevel(s, true);
    s->attributes = nullptr;
    const char* const name = p + 2;
    const char* nameEnd = name;
    while (nameEnd < end && *nameEnd != '>' && *nameEnd != '<' && !IsBlank(*nameEnd))
        ++nameEnd;
    const size_t n = static_cast<size_t>(nameEnd - name);
    if (n > XML_MAX_NAME) return Fail(s, XML_NAME_TOO_LONG);
    std::memcpy(s->closingName, name, n);
    s->closingName[n] = '\0';
    if (full != nullptr && fullSize > 1) {
        full[0] = '/';
        CopyCut(full + 1, fullSize - 1, name, n);
    }
    const char* stop = nameEnd;
    while (stop < end && *stop != '>' && *stop != '<')
        ++stop;
    if (stop >= end) return Fail(s, XML_END);
    s->position = stop;
    if (*stop == '<') {
        s->inTag = 0;
        return XML_BAD_CLOSING_TAG;
    }
    return XML_CLOSING_TAG;  // in-tag stays set: the next step passes the ">"
}

// The start tag at p ("<" + name). 0, 2000 (the text ends in the name), 3003 or 3004.
RESULT ReadStartTag(XMLParser* s, const char* p, char* full, size_t fullSize)
{
    const char* const end = s->end;
    const char* const name = p + 1;
    const char* nameEnd = name;
    while (nameEnd < end && *nameEnd != '>' && *nameEnd != '/' && !IsBlank(*nameEnd))
        ++nameEnd;
    if (nameEnd >= end) return Fail(s, XML_END);
    const size_t n = static_cast<size_t>(nameEnd - name);
    if (n > XML_MAX_NAME) return Fail(s, XML_NAME_TOO_LONG);
    if (!OpenLevel(s, name, n)) return Fail(s, XML_TOO_DEEP);
    CopyCut(full, fullSize, name, n);
    s->attributes = nameEnd;
    s->position = nameEnd;
    return XML_OK;
}

// XMLGetNextTag's steps; `full` is large enough for any name with its "/".
RESULT NextTag(XMLParser* s, char* full, size_t fullSize)
{
    const char* const end = s->end;
    for (;;) {
        // The state at the start of this pass, restored when text content is met (step 4).
        const char* const pos0 = s->position;
        const int inTag0 = s->inTag;
        const int inCData0 = s->inCData;
        const uint16_t depth0 = s->depth;

        if (s->inCData) {  // step 1
            const char* close = Find(s->position, end, "]]>", 3);
            if (close == nullptr) return XML_END;
            s->position = close + 3;
            s->inCData = 0;
            CloseLevel(s, false);
        }
        if (s->inTag) {  // step 2
            const char* gt = FindTagEnd(s->position, end);
            if (gt == nullptr) return Fail(s, XML_END);
            if (gt > TextStart(s) && gt[-1] == '/') CloseLevel(s, false);  // an empty element
            s->position = gt + 1;
            s->inTag = 0;
        }
        for (;;) {
            s->position = SkipBlanks(s->position, end);  // step 3
            if (s->position >= end) return XML_END;
            const char* const p = s->position;
            if (*p != '<') {  // step 4: text content; skip the element it belongs to
                s->position = pos0;
                s->inTag = inTag0;
                s->inCData = inCData0;
                s->depth = depth0;
                RESULT rc = XMLSkipElement(s);
                if (rc != XML_OK) return rc;
                if (s->position <= pos0) return Fail(s, XML_END);
                break;  // start again from step 1
            }
            s->inTag = 1;  // step 5
            if (StartsWith(p, end, "<![CDATA[", 9)) {
                if (!OpenLevel(s, "[CDATA[", 7)) return Fail(s, XML_TOO_DEEP);
                CopyCut(full, fullSize, "[CDATA[", 7);
                s->inCData = 1;
                s->inTag = 0;
                s->attributes = nullptr;
                s->position = p + 9;
                return XML_CDATA;
            }
            if (p + 1 < end && (p[1] == '!' || p[1] == '?')) return ReadDeclaration(s, p, full, fullSize);
            if (StartsWith(p, end, "<--", 3)) {  // a comment of the old form: passed over
                const char* close = Find(p + 3, end, "-->", 3);
                if (close == nullptr) return Fail(s, XML_END);
                s->position = close + 3;
                s->inTag = 0;
                continue;
            }
            if (p + 1 < end && p[1] == '/') return ReadClosingTag(s, p, full, fullSize);
            return ReadStartTag(s, p, full, fullSize);
        }
    }
}

// Room for a name of XML_MAX_NAME characters, a leading "/" and the terminator.
constexpr size_t kFullName = XML_NAME_SLOT + 1;

}  // namespace

RESULT XMLParserInit(XMLParser* scanner, const char* text, uint32_t length)
{
    if (scanner == nullptr) return XML_NO_SCANNER;
    std::memset(scanner, 0, sizeof *scanner);
    if (text == nullptr) return XML_NOT_XML;
    if (length == 0) length = static_cast<uint32_t>(std::strlen(text));
    scanner->position = text;
    scanner->length = length;
    scanner->end = text + length;
    const char* first = SkipBlanks(text, scanner->end);
    if (length <= 4 || first >= scanner->end || *first != '<') {
        scanner->length = 0;
        scanner->end = text;
        return XML_NOT_XML;
    }
    return XML_OK;
}

RESULT XMLGetNextTag(XMLParser* scanner, char* name, size_t nameSize)
{
    if (scanner == nullptr) return XML_NO_SCANNER;
    Clear(name, nameSize);
    if (scanner->position == nullptr || scanner->position >= scanner->end) return XML_END;
    const char* const start = scanner->position;
    char full[kFullName] = "";
    RESULT rc = NextTag(scanner, full, sizeof full);
    if (rc < XML_END && scanner->position == start) rc = XML_END;  // step 6: no progress
    CopyCut(name, nameSize, full, std::strlen(full));
    return rc;
}

RESULT GetNextTag(XMLParser* scanner, char* name, const XmlTagEntry* table, size_t nameSize)
{
    if (scanner == nullptr) return XML_NO_SCANNER;
    const char* const before = scanner->position;
    char full[kFullName] = "";
    RESULT rc = XMLGetNextTag(scanner, full, sizeof full);
    CopyCut(name, nameSize, full, std::strlen(full));
    if (scanner->position == before) return XML_END;
    if (rc == XML_DECLARATION || rc == XML_CDATA || rc >= XML_END) return rc;
    for (const XmlTagEntry* e = table; e != nullptr && e->tag != nullptr; ++e) {
        if (std::strcmp(e->tag, full) == 0) return e->token;
    }
    return rc == XML_CLOSING_TAG ? XML_CLOSING_TAG : XML_UNKNOWN_TAG;
}

RESULT XMLSkipElement(XMLParser* scanner)
{
    if (scanner == nullptr) return XML_NO_SCANNER;
    XMLParser* const s = scanner;
    if (s->position == nullptr) return XML_END;
    const char* const end = s->end;
    if (s->inCData) {
        const char* close = Find(s->position, end, "]]>", 3);
        if (close == nullptr) return Fail(s, XML_END);
        s->position = close + 3;
        s->inCData = 0;
    } else {
        const char* from = s->position;
        bool empty = false;
        if (s->inTag) {
            const char* gt = FindTagEnd(from, end);
            if (gt == nullptr) return Fail(s, XML_END);
            empty = gt > from && gt[-1] == '/';
            from = gt + 1;
        }
        if (!empty) {
            if (s->depth == 0) return Fail(s, XML_END);
            const char* close = FindClosingTag(from, end, s->stack[s->depth - 1]);
            if (close == nullptr) return Fail(s, XML_END);
            const char* gt = FindChar(close + 2, end, '>');
            if (gt == nullptr) return Fail(s, XML_END);
            from = gt + 1;
        }
        s->position = from;
    }
    CloseLevel(s, true);
    s->inTag = 0;
    s->attributes = nullptr;
    return XML_OK;
}

RESULT XMLFindTag(XMLParser* scanner, const char* tag, char* name, size_t nameSize)
{
    Clear(name, nameSize);
    if (scanner == nullptr) return XML_NO_SCANNER;
    char wanted[XML_NAME_SLOT];
    size_t n = 0;
    for (const char* c = tag; c != nullptr && *c != '\0' && *c != ' ' && *c != '\t' && *c != '>'; ++c) {
        if (*c == '<' || *c == '/') continue;
        if (n == XML_MAX_NAME) break;
        wanted[n++] = *c;
    }
    wanted[n] = '\0';
    char full[kFullName];
    for (;;) {
        RESULT rc = XMLGetNextTag(scanner, full, sizeof full);
        CopyCut(name, nameSize, full, std::strlen(full));
        if (rc >= XML_END && rc <= 4999) return rc;
        if (std::strcmp(full, wanted) == 0) return rc;
    }
}

RESULT XMLFindTagAttribute(XMLParser* scanner, const char* tag, const char* attribute, char* value,
                           size_t valueSize)
{
    Clear(value, valueSize);
    char name[kFullName];
    RESULT rc = XMLFindTag(scanner, tag, name, sizeof name);
    if (rc >= XML_END) return rc;
    return XMLGetAttribute(scanner, attribute, value, valueSize);
}

RESULT XMLGetAttribute(XMLParser* scanner, const char* attribute, char* value, size_t valueSize)
{
    Clear(value, valueSize);
    if (scanner == nullptr) return XML_NO_SCANNER;
    AttributeValue found;
    if (!FindAttribute(scanner, attribute, &found) || !found.closed) return XML_NO_ATTRIBUTE;
    if (value == nullptr || valueSize == 0) return XML_ATTRIBUTE_FOUND;  // only asked whether it is there
    return CopyCut(value, valueSize, found.start, found.length) ? XML_ATTRIBUTE_FOUND : XML_CUT;
}

RESULT XMLGetAttributePtr(XMLParser* scanner, const char* attribute, const char** value, uint32_t* length)
{
    if (value != nullptr) *value = nullptr;
    if (length != nullptr) *length = 0;
    if (scanner == nullptr) return XML_NO_SCANNER;
    AttributeValue found;
    if (value == nullptr || !FindAttribute(scanner, attribute, &found) || !found.closed)
        return XML_NO_ATTRIBUTE;
    *value = found.start;
    if (length != nullptr) *length = static_cast<uint32_t>(found.length);
    return XML_ATTRIBUTE_FOUND;
}

RESULT XMLGetNextAttribute(XMLParser* scanner, char* name, char* value, size_t nameSize, size_t valueSize)
{
    Clear(name, nameSize);
    Clear(value, valueSize);
    if (scanner == nullptr) return XML_NO_SCANNER;
    if (!InStartTag(scanner)) return XML_NO_ATTRIBUTE;
    const char* const end = scanner->end;
    const char* p = SkipBlanks(scanner->position, end);
    if (p >= end || *p == '>' || *p == '/') return XML_NO_ATTRIBUTE;
    const char* const nameStart = p;
    while (p < end && !IsBlank(*p) && *p != '=' && *p != '>' && *p != '/')
        ++p;
    if (p == nameStart) return XML_NO_ATTRIBUTE;  // "=" with no name before it
    const size_t nameLength = static_cast<size_t>(p - nameStart);
    const char* valueStart = p;
    size_t valueLength = 0;
    const char* q = SkipBlanks(p, end);
    if (q < end && *q == '=') {
        q = SkipBlanks(q + 1, end);
        if (q < end && *q == '"') {
            const char* close = FindChar(q + 1, end, '"');
            if (close == nullptr) return XML_NO_ATTRIBUTE;
            valueStart = q + 1;
            valueLength = static_cast<size_t>(close - valueStart);
            p = close + 1;
        } else {
            valueStart = q;
            p = UnquotedEnd(q, end);
            valueLength = static_cast<size_t>(p - q);
        }
    }
    scanner->position = p;
    const bool nameFit = CopyCut(name, nameSize, nameStart, nameLength);
    const bool valueFit = CopyCut(value, valueSize, valueStart, valueLength);
    return nameFit && valueFit ? XML_OK : XML_CUT;
}

RESULT XMLGetTagData(XMLParser* scanner, char* buffer, size_t size, const char** content, uint32_t* length)
{
    if (scanner == nullptr) return XML_NO_SCANNER;
    XMLParser* const s = scanner;
    if (!InStartTag(s)) return XML_OK;  // nothing written
    const char* const end = s->end;
    const char* gt = FindTagEnd(s->position, end);
    if (gt == nullptr) return XML_END;
    if (gt > s->position && gt[-1] == '/') return XML_EMPTY_ELEMENT;
    const char* const start = gt + 1;
    if (start >= end || s->depth == 0) return XML_END;
    const char* close = FindClosingTag(start, end, s->stack[s->depth - 1]);
    if (close == nullptr) return XML_END;
    const size_t n = static_cast<size_t>(close - start);
    if (content != nullptr) *content = start;
    if (length != nullptr) *length = static_cast<uint32_t>(n);
    if (buffer == nullptr || size == 0) return XML_OK;
    return CopyCut(buffer, size, start, n) ? XML_OK : XML_CUT;
}

RESULT XMLGetCData(XMLParser* scanner, char* buffer, size_t size, const char** content, uint32_t* length)
{
    if (scanner == nullptr) return XML_NO_SCANNER;
    if (!scanner->inCData || scanner->position == nullptr) return XML_NO_CDATA;
    const char* close = Find(scanner->position, scanner->end, "]]>", 3);
    if (close == nullptr) return XML_NO_CDATA;
    const size_t n = static_cast<size_t>(close - scanner->position);
    if (content != nullptr) *content = scanner->position;
    if (length != nullptr) *length = static_cast<uint32_t>(n);
    if (buffer == nullptr || size == 0) return XML_OK;
    return CopyCut(buffer, size, scanner->position, n) ? XML_OK : XML_CUT;
}

void skipWhite(const char** text)
{
    if (text == nullptr || *text == nullptr) return;
    while (IsBlank(**text))
        ++*text;
}
