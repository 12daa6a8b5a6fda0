// Test helpers for word streams: a fixture of the generated conversion tables, a detector and an
// in-memory repository, and a function that breaks a document into captured words.
#pragma once

#include "search/base/com_ptr.h"
#include "search/tests/char_tables.h"
#include "search/tests/test_host.h"

#include <string>
#include <vector>

namespace kstest {

// One word as a word stream handed it out.
struct CapturedWord {
    std::u16string text;
    std::uint32_t number = 0;  // wordNumber
    std::uint32_t field = 0;
    std::uint32_t flags = 0;
    std::uint32_t style = 0;
    std::uint32_t digitCount = 0;
    std::uint32_t wordState = 0;
    std::u16string punct;
    std::vector<std::u16string> variants;  // the sub-words, in list order
};

// The result of reading a whole stream.
struct BrokenText {
    HRESULT init = 0;  // Init's result
    HRESULT last = 0;  // the result that ended the reading
    std::vector<CapturedWord> words;
};

// The engine objects a word stream needs, over the generated tables.
struct WordEnvironment {
    HostState tableHost;  // the converter's table stream
    HostState host;       // documents
    MemoryRepository repository{host};
    ksift::ComPtr<IKSCharConvert> convert = MakeConverter(tableHost, GeneratedTables());
    ksift::ComPtr<IKSDetect> detect = ksift::ComPtr<IKSDetect>::Adopt(CreateIKSDetect());

    // Breaks `bytes` of `format` in character set `charSet` with `wordFlags`, reading words until
    // the stream ends or fails (at most 100000 calls). A word is captured when the record holds one.
    BrokenText Break(const Bytes& bytes, ULONG format = 1, unsigned short charSet = 2, ULONG wordFlags = 0,
                     ULONG wordOptions = 0);
    BrokenText Break(const std::string& text, ULONG format = 1, unsigned short charSet = 2, ULONG wordFlags = 0)
    {
        return Break(Bytes(text.begin(), text.end()), format, charSet, wordFlags);
    }
};

// Copies the word held in `record` (length > 0).
CapturedWord Capture(const KS_WORDINFO& record);
// Reads every word of `stream` into `out`; returns the result that ended the reading.
HRESULT ReadAll(IKSWordStream* stream, const KS_WORDINFO& record, std::vector<CapturedWord>* out);

// UTF-16 back to UTF-8 for readable failure messages.
std::string Utf8(const std::u16string& text);

}  // namespace kstest
