// Message formatter: reads the arguments by the placeholders of the built-in text and writes the
// (translated) text with each placeholder replaced by its argument.
#include "server/base/message_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/base/date_pattern.h"
#include "server/base/dates.h"
#include "server/base/language.h"
#include "server/base/language_internal.h"
#include "server/base/memory_manager.h"
#include "server/base/message_format_internal.h"
#include "server/base/result_codes.h"

using zdpfmt::ArgKind;
using zdpfmt::Placeholder;

namespace {

// Renders a message by walking texts with visitors that share one array of argument values. The
// built-in text is walked first to learn each argument's kind, then the looked-up text is walked
// once as a check, and only then are the variable arguments read and the output written. This
// order matters: a va_list can be read only when the types are known, and a text that fails its
// walk must not leave a half-written message.
constexpr size_t kWorkSize = 400;        // the looked-up text, NUL included
constexpr size_t kTextArgMax = 140;      // characters kept of a text argument
constexpr size_t kMessageArgMax = 255;   // characters of an "e" or "B" message
constexpr size_t kTimePatternMax = 99;   // characters of a time argument's pattern
constexpr size_t kTimeTextSize = 256;    // bytes of a formatted time
constexpr int kMaxWidthForNumbers = 14;  // a wider d, u, D, x or X writes nothing
constexpr const char* kPairOrder = "toyeau";

// Text, handle-text and time arguments are compared as their value class; numbers stand alone.
enum class ValueClass { Number, Text, Time };
// Lets a translation show an argument through another placeholder of the same class. Text and
// handle arguments are interchangeable because both have become copied characters by the time they
// are rendered.
ValueClass ClassOf(ArgKind kind)
{
    switch (kind) {
        case ArgKind::Text:
        case ArgKind::Handle:
            return ValueClass::Text;
        case ArgKind::Time:
            return ValueClass::Time;
        default:
            return ValueClass::Number;
    }
}

// State of one argument number. `carried` is set from the built-in text and `taken` once the value
// has been read; a number can be carried but not taken when a lower number is missing.
struct ArgValue {
    bool carried = false;  // some placeholder of the built-in text carries this number
    ArgKind kind = ArgKind::Number;
    bool taken = false;  // a value was read for it
    uint32_t number = 0;
    bool textGiven = false;
    char text[kTextArgMax + 1] = {};
    ZDP_TIME_ARG* time = nullptr;

    // Decides a "%?" condition. A text counts as non-zero when its pointer was given, even if it
    // has no characters; a handle that could not be locked counts as zero.
    bool NonZero() const
    {
        switch (ClassOf(kind)) {
            case ValueClass::Text:
                return textGiven;
            case ValueClass::Time:
                return time != nullptr;
            default:
                return number != 0;
        }
    }
};

using Args = ArgValue[zdpfmt::kMaxPlaceholders + 1];  // indexed by argument number 1-8

// Notes the kind of every argument number from the built-in text (the first placeholder of a number
// decides).
class KindCollector : public zdpfmt::TextVisitor {
  public:
    explicit KindCollector(Args& args) : args_(args) {}
    void Literal(const char*, size_t) override {}
    void CloseBracket() override {}
    void Field(const Placeholder& ph) override
    {
        ArgValue& arg = args_[ph.number];
        if (arg.carried) return;
        arg.carried = true;
        arg.kind = zdpfmt::KindOf(ph);
    }

  private:
    Args& args_;
};

// `out` needs room for limit + 1 bytes. The source needs no NUL if it holds at least `limit`
// bytes.
void CopyText(const char* text, size_t limit, char* out)
{
    const size_t n = strnlen(text, limit);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Takes the arguments in the order of their numbers, stopping at the first number no placeholder carries.
void TakeArguments(Args& args, va_list list)
{
    // A gap ends the reading because the type of the missing argument is unknown and it cannot be
    // stepped over. With placeholders 1 and 3 only, argument 1 is read and 3 stays untaken, so its
    // placeholder writes nothing.
    for (int n = 1; n <= zdpfmt::kMaxPlaceholders && args[n].carried; ++n) {
        ArgValue& arg = args[n];
        arg.taken = true;
        switch (arg.kind) {
            case ArgKind::Text: {
                const char* text = va_arg(list, const char*);
                arg.textGiven = text != nullptr;
                if (text != nullptr) CopyText(text, kTextArgMax, arg.text);
                break;
            }
            case ArgKind::Handle: {
                MM_VOID handle = va_arg(list, MM_VOID);
                if (handle == nullptr) break;
                KtrmmLockGuard<const char> block(handle);
                if (!block) break;
                arg.textGiven = true;
                // The block size also bounds the copy, so handle text needs no terminator: a
                // 10-byte block gives at most 10 characters. The copy outlives the lock, which
                // ends with this case.
                CopyText(block.get(), std::min<size_t>(kTextArgMax, KtrmmSize(handle)), arg.text);
                break;
            }
            case ArgKind::Time:
                // Only the pointer is kept, so the caller's structure must stay alive and writable
                // until formatting ends.
                arg.time = va_arg(list, ZDP_TIME_ARG*);
                break;
            case ArgKind::Number:
                arg.number = va_arg(list, unsigned int);
                break;
        }
    }
}

// The caller's buffer, filled up to one byte before its end.
class Output {
  public:
    Output(char* out, size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
    size_t length() const { return length_; }
    void Write(const char* text, size_t n)
    {
        // `length_` never exceeds size_ - 1, so the subtraction cannot wrap. With a size of 10 and
        // 7 characters written, 2 more fit and the rest is dropped. The constructor already needs
        // a size of at least 1.
        n = std::min(n, size_ - 1 - length_);
        std::memcpy(out_ + length_, text, n);
        length_ += n;
        out_[length_] = '\0';
    }
    void Write(const char* text) { Write(text, std::strlen(text)); }
    void Spaces(size_t n)
    {
        for (; n > 0 && length_ + 1 < size_; --n)
            out_[length_++] = ' ';
        out_[length_] = '\0';
    }

  private:
    char* out_;
    size_t size_;
    size_t length_ = 0;
};

class Renderer : public zdpfmt::TextVisitor {
  public:
    Renderer(MM_VOID module, const ZDP_LANG& lang, Args& args, Output& out)
        : module_(module), lang_(lang), args_(args), out_(out)
    {
    }

    void Literal(const char* text, size_t length) override
    {
        if (!skipping_) out_.Write(text, length);
    }
    void CloseBracket() override
    {
        // Conditions are flags, not a stack, so the first closing bracket ends whatever is open.
        // Outside a condition the bracket is ordinary text.
        if (skipping_ || inConditional_) {
            skipping_ = inConditional_ = false;
            return;
        }
        out_.Write("]", 1);
    }
    void Field(const Placeholder& ph) override
    {
        if (skipping_) return;
        const ArgValue& arg = args_[ph.number];
        // Guards against a translation that names an argument never read, or one of another class;
        // such a placeholder writes nothing, and as a condition it counts as false.
        const bool usable = arg.taken && ClassOf(arg.kind) == ClassOf(zdpfmt::KindOf(ph));
        if (ph.conditional) {
            if (usable && arg.NonZero())
                inConditional_ = true;
            else
                skipping_ = true;
            return;
        }
        if (!usable) return;
        if (IsNumber(ph.conversion) && ph.width > kMaxWidthForNumbers) return;  // too wide: nothing at all
        // Zero-filled so that conversions storing one character, or none, still leave a terminated
        // string. An empty piece is still padded to its width.
        char piece[kTimeTextSize + 1] = {};
        Convert(ph, arg, piece);
        const size_t length = std::strlen(piece);
        const size_t width = static_cast<size_t>(ph.width);
        // Width is a minimum and never cuts: 5 characters in width 8 get 3 spaces, in front or,
        // with '-', behind.
        const size_t pad = width > length ? width - length : 0;
        if (ph.flag != '-') out_.Spaces(pad);
        out_.Write(piece, length);
        if (ph.flag == '-') out_.Spaces(pad);
    }

  private:
    static bool IsNumber(char conversion) { return std::strchr("duDxX", conversion) != nullptr; }

    void Message(uint32_t number, char* piece)
    {
        if (number == 0 || number > 0xFFFF) return;
        if (ZdpLangGetMessage(module_, static_cast<uint16_t>(number), piece, kMessageArgMax + 1) ==
            ZDPLANG_ERR_NO_MESSAGE)
            piece[0] = '\0';
    }

    void Time(ZDP_TIME_ARG* time, char* piece)
    {
        if (time == nullptr) return;
        // Zero seconds stands for the current time. It is stored in the caller's structure, so
        // later placeholders for the same argument show the same moment.
        if (time->seconds == 0) KtrdateGetGMT(&time->seconds, nullptr);
        if (time->patternMessage > 0xFFFF) return;
        char pattern[kTimePatternMax + 1];
        const RESULT rc =
            ZdpLangGetMessage(module_, static_cast<uint16_t>(time->patternMessage), pattern, sizeof pattern);
        // A pattern cut to the buffer is still used; any other failure leaves the piece empty.
        if (rc != QP_OK && rc != ZDPLANG_ERR_CUT) return;
        KtrdFormatSecs(pattern, time->seconds, piece, kTimeTextSize, lang_.names, nullptr, nullptr, 0);
    }

    void Convert(const Placeholder& ph, const ArgValue& arg, char* piece)
    {
        const int width = std::min(ph.width, kMaxWidthForNumbers);  // wider numbers never get here
        const uint32_t value = arg.number;
        switch (ph.conversion) {
            case 's':
            case 'p':
                std::memcpy(piece, arg.text, sizeof arg.text);
                break;
            case 'd':
            case 'u':
                // Prints the low 16 bits unsigned, zero-padded: 42 in width 5 gives 00042, and -1
                // gives 65535.
                std::snprintf(piece, kTimeTextSize, "%0*u", width, value & 0xFFFFu);
                break;
            case 'D':
                std::snprintf(piece, kTimeTextSize, "%0*u", width, value);
                break;
            case 'x':
                std::snprintf(piece, kTimeTextSize, "%0*X", std::max(width, 4), value & 0xFFFFu);
                break;
            case 'X':
                std::snprintf(piece, kTimeTextSize, "%0*X", std::max(width, 8), value);
                break;
            case 'r':
                std::snprintf(piece, kTimeTextSize, "[0x%04X]", value);
                break;
            case 'b':
                piece[0] = value != 0 ? '1' : '0';
                break;
            case 'c':
                piece[0] = static_cast<char>(value & 0xFF);
                break;
            case 'e':
                Message(value, piece);
                break;
            case 'B': {
                // The letter's position picks a pair of message numbers: 'y' is at 2, so non-zero
                // uses entry 4 and zero entry 5. The letter must be one of the six.
                const size_t pair = static_cast<size_t>(std::strchr(kPairOrder, ph.pairLetter) - kPairOrder);
                Message(lang_.wordPairs[pair * 2 + (value != 0 ? 0 : 1)], piece);
                break;
            }
            case 't':
                Time(arg.time, piece);
                break;
            default:
                break;  // W, w, g write nothing
        }
    }

    MM_VOID module_;
    const ZDP_LANG& lang_;
    Args& args_;
    Output& out_;
    bool inConditional_ = false;  // inside a "%?" text that is written
    bool skipping_ = false;       // inside a "%?" text that is skipped
};

}  // namespace

RESULT ZdpLangSetTimeArg(ZDP_TIME_ARG* pair, uint16_t patternMessage, uint32_t seconds)
{
    if (pair == nullptr) return ZDPLANG_ERR_NULL_OUTPUT;
    pair->patternMessage = patternMessage;
    pair->seconds = seconds;
    return QP_OK;
}

RESULT ZdpLangFormatMessageV(MM_VOID module, char* out, size_t size, uint16_t number, size_t* written,
                             va_list args)
{
    if (written != nullptr) *written = 0;
    if (module == nullptr) return ZDPLANG_ERR_NO_MODULE;
    if (out == nullptr || size == 0) return ZDPLANG_ERR_NULL_OUTPUT;
    // Created before any lookup so that later failures leave the caller an empty string.
    Output output(out, size);

    // Held until return, because the text table and the language names are used right through
    // rendering.
    KtrmmLockGuard<ZDP_LANG> lang(module);
    if (!lang) return KTRMM_ERR_MEMORY;
    char text[kWorkSize];
    RESULT rc = ZdpLangGetMessage(module, number, text, sizeof text);
    if (rc != QP_OK) return rc;
    const int language = static_cast<int>(lang->languageNumber);

    // The built-in text decides how each argument is read; the translation only how it is written.
    Args values;
    KindCollector collector(values);
    rc = zdpfmt::WalkMessage(lang->table[number], language, collector);
    if (rc != QP_OK) return rc;
    // These kinds are thrown away; the walk only proves the looked-up text well formed, which is
    // why the result of the rendering walk is not tested.
    Args scratch;
    KindCollector check(scratch);
    rc = zdpfmt::WalkMessage(text, language, check);
    if (rc != QP_OK) return rc;

    va_list list;
    // Reading from a copy leaves the caller's own list unconsumed.
    va_copy(list, args);
    TakeArguments(values, list);
    va_end(list);
    Renderer renderer(module, *lang.get(), values, output);
    zdpfmt::WalkMessage(text, language, renderer);
    // Excludes the NUL. Output cut to the buffer still returns QP_OK, so a length of size - 1 may
    // mean a shortened message.
    if (written != nullptr) *written = output.length();
    return QP_OK;
}

RESULT ZdpLangFormatMessage(MM_VOID module, char* out, size_t size, uint16_t number, size_t* written, ...)
{
    va_list args;
    va_start(args, written);
    const RESULT rc = ZdpLangFormatMessageV(module, out, size, number, written, args);
    va_end(args);
    return rc;
}
