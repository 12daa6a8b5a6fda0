// Fuzzes the start-up file reader: the input is a start-up file's contents, turned into its command text
// and parsed against a table of every value type. "@" names are served from memory (every name reads the
// same input again), so nesting is exercised without touching the disk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "server/base/switch_parse_internal.h"

namespace {

struct Targets {
    uint32_t clear = 1, set = 0, number = 0, numberZero = 0, toggle = 0, enable = 0, help = 0;
    uint16_t word = 0, wordZero = 0, level = 0;
    char text[8] = "";
    char whole[8] = "";
    char wholeUnsized[ZDP_ARG_SIZE] = "";
    char startup[ZDP_ARG_SIZE] = "";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string contents(reinterpret_cast<const char*>(data), size);
    Targets t;
    const ZDP_SWITCH table[] = {
        {"clear", ZDP_SWITCH_CLEAR, &t.clear, 0},
        {"set", ZDP_SWITCH_SET, &t.set, 0},
        {"number", ZDP_SWITCH_NUMBER, &t.number, 0},
        {"n0", ZDP_SWITCH_NUMBER_ZERO, &t.numberZero, 0},
        {"word", ZDP_SWITCH_WORD, &t.word, 0},
        {"w0", ZDP_SWITCH_WORD_ZERO, &t.wordZero, 0},
        {"text", ZDP_SWITCH_TEXT, t.text, sizeof t.text},
        {"t0", ZDP_SWITCH_TEXT, t.text, 0},
        {"whole", ZDP_SWITCH_TEXT_WHOLE, t.whole, sizeof t.whole},
        {"wu", ZDP_SWITCH_TEXT_WHOLE, t.wholeUnsized, 0},
        {"level", ZDP_SWITCH_LEVEL, &t.level, 0},
        {"toggle", ZDP_SWITCH_TOGGLE, &t.toggle, 0},
        {"ignorevalue", ZDP_SWITCH_IGNORE_VALUE, nullptr, 0},
        {"ignore", ZDP_SWITCH_IGNORE, nullptr, 0},
        {"enable", ZDP_SWITCH_ENABLE, &t.enable, 0},
        {"", ZDP_SWITCH_SET, &t.set, 0},
        {nullptr, 0, nullptr, 0},
    };

    zdpswitch::ParseState state;
    state.table = table;
    state.help = &t.help;
    state.startupFile = t.startup;
    state.readFile = [&contents](const std::string& path, std::string* text) -> RESULT {
        if (path.empty()) return ZDPPARSE_ERR_FILE;
        std::stringbuf file(contents);
        *text = zdpswitch::StartupCommandText(file);
        return 0;
    };
    zdpswitch::ReadStartupFile(state, "fuzz.cfg", 1);

    // The parse's own guarantees: the error text of a failure fits the caller's buffer, and the text
    // targets stay terminated within their size.
    if (state.result != 0 && state.errorText.size() >= ZDP_ARG_SIZE) __builtin_trap();
    if (std::memchr(t.text, 0, sizeof t.text) == nullptr ||
        std::memchr(t.whole, 0, sizeof t.whole) == nullptr)
        __builtin_trap();
    return 0;
}
