// Parsing of the memory-test option words.
#include "engine/memory/memory_options.h"

#include <cctype>
#include <charconv>
#include <string>
#include <string_view>

namespace qpenv {
namespace {

// Turns the option text into a MemoryTestWords and decides from it which frees the leak test
// skips. The text is lower-cased, cut at its separators and applied word by word, so later words
// override earlier ones. Neither step touches shared state.
bool ParseNumber(std::string_view text, uint32_t& value)
{
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit 32 bits: "12x" and "4294967296" both fail.
    return ec == std::errc() && end == text.data() + text.size();
}

void ParseLeak(std::string_view args, MemoryTestWords& w)
{
    const size_t a = args.find(':');
    const size_t b = a == std::string_view::npos ? a : args.find(':', a + 1);
    if (b == std::string_view::npos) return;
    uint32_t first = 0, last = 0, step = 0;
    if (!ParseNumber(args.substr(0, a), first) || !ParseNumber(args.substr(a + 1, b - a - 1), last) ||
        !ParseNumber(args.substr(b + 1), step))
        return;
    // Stored only once all three numbers have parsed, so a bad one can't leave a half-changed
    // range. "5:100:10" gives 5, 100 and 10.
    w.leakFirst = first;
    w.leakLast = last;
    w.leakStep = step == 0 ? 1 : step;
}

void Apply(std::string_view word, MemoryTestWords& w)
{
    if (word == "on" || word == "off") {
        w.testMode = word == "on";
    } else if (word == "stack" || word == "nostack") {
        w.stack = word == "stack";
    } else if (word == "shuffle" || word == "noshuffle") {
        w.shuffle = word == "shuffle";
    } else if (word == "checksum" || word == "nochecksum") {
        w.checksum = word == "checksum";
    } else if (word == "all" || word == "none") {
        const bool on = word == "all";
        // The leak test is left as it was; "none" doesn't switch it off.
        w.testMode = w.stack = w.shuffle = w.checksum = on;
    } else if (word == "leak") {
        w.leak = true;
    } else if (word.starts_with("leak=")) {
        w.leak = true;
        ParseLeak(word.substr(5), w);
    }
}

}  // namespace

MemoryTestWords ParseMemoryTestWords(const char* text)
{
    MemoryTestWords w;
    if (!text) return w;
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view rest(lower);
    while (!rest.empty()) {
        const size_t end = rest.find_first_of(",; \t");
        // Two separators in a row give an empty word, which matches nothing.
        Apply(rest.substr(0, end), w);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return w;
}

bool LeakTestSkips(const MemoryTestWords& w, uint32_t serial)
{
    if (!w.leak || serial < w.leakFirst || serial > w.leakLast) return false;
    // Added in 64 bits so that a large serial can't wrap. With the defaults, blocks 1000, 2000 and
    // so on are skipped. ParseLeak keeps the step from being 0.
    return (static_cast<uint64_t>(serial) + w.leakFirst) % w.leakStep == 0;
}

}  // namespace qpenv
