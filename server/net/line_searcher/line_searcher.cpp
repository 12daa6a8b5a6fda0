// Line searcher: case-insensitive Boyer-Moore search of a primary pattern through a sliding file window,
// with the matching line isolated and checked against the further patterns.
#include "server/net/line_searcher/line_searcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "server/base/files.h"
#include "server/base/result_codes.h"

namespace {

constexpr uint32_t kWindowSize = 262144;
constexpr uint16_t kReadPiece = 32768;

char LowerByte(unsigned char c)
{
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}
char UpperByte(unsigned char c)
{
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

}  // namespace

// One pattern with its case copies and its shift tables.
struct BMPattern {
    std::string lower;
    std::string upper;
    std::array<uint8_t, 256> badChar{};
    std::vector<uint8_t> goodSuffix;  // indexed by the mismatch position (0-based)

    size_t Length() const { return lower.size(); }
    bool Matches(char text, size_t index) const { return text == lower[index] || text == upper[index]; }

    // Builds the pattern; false for an empty pattern or one past BM_MAX_PATTERN.
    bool Init(const char* text)
    {
        const size_t m = std::strlen(text);
        if (m == 0 || m > BM_MAX_PATTERN) return false;
        lower.resize(m);
        upper.resize(m);
        for (size_t i = 0; i < m; ++i) {
            lower[i] = LowerByte(static_cast<unsigned char>(text[i]));
            upper[i] = UpperByte(static_cast<unsigned char>(text[i]));
        }
        badChar.fill(static_cast<uint8_t>(m));
        for (size_t i = 0; i < m; ++i) {
            badChar[static_cast<unsigned char>(lower[i])] = static_cast<uint8_t>(m - i - 1);
            badChar[static_cast<unsigned char>(upper[i])] = static_cast<uint8_t>(m - i - 1);
        }
        // Good-suffix shift for a mismatch at j after p[j+1..] matched: the smallest slide s that agrees
        // with the matched suffix and puts a different byte under position j, plus the distance to the
        // pattern's end. At most 2m - 1, so 8 bits hold it; m <= 127 keeps the direct form cheap.
        goodSuffix.assign(m, 0);
        for (size_t j = 0; j < m; ++j) {
            size_t s = 1;
            for (; s < m; ++s) {
                bool fits = j < s || lower[j - s] != lower[j];
                for (size_t k = j + 1; fits && k < m; ++k)
                    fits = k < s || lower[k - s] == lower[k];
                if (fits) break;
            }
            goodSuffix[j] = static_cast<uint8_t>(s + m - 1 - j);
        }
        return true;
    }

    // Start of the first match inside [from, end) of `text`, or `end` when there is none.
    size_t Find(const char* text, size_t from, size_t end) const
    {
        const size_t m = Length();
        size_t i = from + m - 1;
        while (i < end) {
            size_t j = m - 1;
            size_t k = i;
            while (Matches(text[k], j)) {
                if (j == 0) return k;
                --j;
                --k;
            }
            i = k + std::max<size_t>(badChar[static_cast<unsigned char>(text[k])], goodSuffix[j]);
        }
        return end;
    }
};

struct BMSearch {
    BMPattern primary;
    std::vector<BMPattern> further;
    KTRIO_HANDLE file{};
    uint64_t fileSize = 0;
    uint64_t windowOffset = 0;
    size_t loaded = 0;
    size_t position = 0;
    bool windowValid = false;
    std::vector<char> window = std::vector<char>(kWindowSize + 1, '\0');

    ~BMSearch() { CloseFile(); }

    void CloseFile()
    {
        if (KtrioIsFileOpen(&file)) KtrioClose(&file);
        windowValid = false;
        loaded = position = 0;
        fileSize = windowOffset = 0;
    }

    bool AtFileEnd() const { return windowOffset + loaded >= fileSize; }

    RESULT Load(uint64_t offset)
    {
        if (windowValid && offset == windowOffset) return QP_OK;
        windowValid = false;
        windowOffset = offset;
        loaded = 0;
        while (loaded < kWindowSize && offset + loaded < fileSize) {
            const auto piece = static_cast<uint16_t>(std::min<size_t>(kReadPiece, kWindowSize - loaded));
            uint16_t got = 0;
            const RESULT rc =
                KtrioRead(&file, static_cast<int64_t>(offset + loaded), piece, &window[loaded], &got);
            loaded += got;
            if (rc == KTRIO_ERR_EOF || got == 0) break;
            if (rc != QP_OK) return rc;
        }
        window[loaded] = '\0';
        windowValid = true;
        return QP_OK;
    }

    // Moves the window forward by n bytes; the position follows.
    bool Advance(size_t n)
    {
        if (Load(windowOffset + n) != QP_OK) return false;
        position = position > n ? position - n : 0;
        return true;
    }

    // Start of the line holding window index `at` (after the previous LF, or a line end already cut).
    size_t LineStart(size_t at) const
    {
        while (at > 0 && window[at - 1] != '\n' && window[at - 1] != '\0')
            --at;
        return at;
    }

    char* NextLine()
    {
        if (!KtrioIsFileOpen(&file) || !windowValid) return nullptr;
        const size_t m = primary.Length();
        for (;;) {
            const size_t match =
                position + m <= loaded ? primary.Find(window.data(), position, loaded) : loaded;
            if (match >= loaded) {
                if (AtFileEnd()) return nullptr;
                // Keep the tail that may still begin a match, from the start of its line.
                const size_t keep = std::max(std::min(position, loaded), loaded - (m - 1));
                size_t shift = LineStart(keep);
                if (shift == 0) shift = keep;  // one line fills the window: slide past what was searched
                if (!Advance(shift)) return nullptr;
                continue;
            }
            const size_t start = LineStart(match);
            size_t end = match;
            while (end < loaded && window[end] != '\r' && window[end] != '\n' && window[end] != '\0')
                ++end;
            if (end == loaded && !AtFileEnd() && start > 0) {
                position = start;  // the line crosses the window's end: reload from its start, find it again
                if (!Advance(start)) return nullptr;
                continue;
            }
            size_t textEnd = end;
            if (textEnd > start && window[textEnd - 1] == '\r') --textEnd;  // "\n" matched at a CR LF end
            window[textEnd] = '\0';
            position = end + 1;
            if (further.empty()) return &window[start];
            for (const BMPattern& p : further) {
                if (textEnd - start >= p.Length() && p.Find(window.data(), start, textEnd) < textEnd) {
                    return &window[start];
                }
            }
        }
    }
};

namespace {

// Builds all patterns apart; false when any is refused.
bool BuildPatterns(const char* primaryText, const char* const* furtherTexts, uint16_t count,
                   BMPattern& primary, std::vector<BMPattern>& further)
{
    if (!primary.Init(primaryText == nullptr || *primaryText == '\0' ? "\n" : primaryText)) return false;
    if (count > 0 && furtherTexts == nullptr) return false;
    further.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
        if (furtherTexts[i] == nullptr || !further[i].Init(furtherTexts[i])) return false;
    }
    return true;
}

}  // namespace

RESULT BMSearchCreate(BMSearch** out, const char* primary, const char* const* further, uint16_t count)
{
    if (out == nullptr) return BMSEARCH_ERR_BUILD;
    *out = nullptr;
    try {
        auto search = std::make_unique<BMSearch>();
        if (!BuildPatterns(primary, further, count, search->primary, search->further))
            return BMSEARCH_ERR_BUILD;
        *out = search.release();
        return QP_OK;
    } catch (const std::bad_alloc&) {
        return BMSEARCH_ERR_BUILD;
    }
}

RESULT BMSearchOpenFile(BMSearch* search, const char* path)
{
    if (search == nullptr || path == nullptr) return BMSEARCH_ERR_BUILD;
    search->CloseFile();
    RESULT rc = _KtrioOpen(path, KTRIO_OPEN_READ, &search->file, 1);
    if (rc == QP_OK) rc = KtrioSize(&search->file, &search->fileSize);
    if (rc == QP_OK) rc = search->Load(0);
    if (rc != QP_OK) {
        search->CloseFile();
        return rc;
    }
    search->position = 0;
    return QP_OK;
}

RESULT BMSearchReset(BMSearch* search, const char* primary, const char* const* further, uint16_t count)
{
    if (search == nullptr) return BMSEARCH_ERR_BUILD;
    try {
        BMPattern newPrimary;
        std::vector<BMPattern> newFurther;
        if (!BuildPatterns(primary, further, count, newPrimary, newFurther)) return BMSEARCH_ERR_BUILD;
        search->primary = std::move(newPrimary);
        search->further = std::move(newFurther);
    } catch (const std::bad_alloc&) {
        return BMSEARCH_ERR_BUILD;
    }
    // Lines already returned had their ends cut in the window: restart from a fresh copy.
    if (KtrioIsFileOpen(&search->file)) {
        search->windowValid = false;
        const RESULT rc = search->Load(search->windowOffset);
        if (rc != QP_OK) return rc;
    }
    search->position = 0;
    return QP_OK;
}

char* BMSearchNextLine(BMSearch* search)
{
    return search == nullptr ? nullptr : search->NextLine();
}

void BMSearchDestroy(BMSearch* search)
{
    delete search;
}
