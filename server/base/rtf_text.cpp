// Rich text to plain text: a small state machine that keeps the text characters and drops every
// formatting group and destination, in two forms: the archive's bytes, and the UTF-8 text that clients
// show. And plain text written as a minimal RTF document.
#include "server/base/rtf_text.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/utf8.h"

namespace {

enum class Kind { Character, Destination, Property, Special };
enum class Special { Bin, Hex, SkipDestination };

struct Symbol {
    std::string_view keyword;
    Kind kind;
    char character = 0;          // Character: what it yields
    Special special = Special::Bin;
};

constexpr Symbol kSymbols[] = {
    {"par", Kind::Character, '\n'}, {"tab", Kind::Character, '\t'},
    {"ldblquote", Kind::Character, '"'}, {"rdblquote", Kind::Character, '"'},
    {"{", Kind::Character, '{'}, {"}", Kind::Character, '}'}, {"\\", Kind::Character, '\\'},
    {"bin", Kind::Special, 0, Special::Bin}, {"'", Kind::Special, 0, Special::Hex},
    {"*", Kind::Special, 0, Special::SkipDestination},
    {"author", Kind::Destination}, {"buptim", Kind::Destination}, {"colortbl", Kind::Destination},
    {"comment", Kind::Destination}, {"creatim", Kind::Destination}, {"doccomm", Kind::Destination},
    {"fonttbl", Kind::Destination}, {"footer", Kind::Destination}, {"footerf", Kind::Destination},
    {"footerl", Kind::Destination}, {"footerr", Kind::Destination}, {"footnote", Kind::Destination},
    {"ftncn", Kind::Destination}, {"ftnsep", Kind::Destination}, {"ftnsepc", Kind::Destination},
    {"header", Kind::Destination}, {"headerf", Kind::Destination}, {"headerl", Kind::Destination},
    {"headerr", Kind::Destination}, {"info", Kind::Destination}, {"keywords", Kind::Destination},
    {"operator", Kind::Destination}, {"pict", Kind::Destination}, {"printim", Kind::Destination},
    {"private1", Kind::Destination}, {"revtim", Kind::Destination}, {"rxe", Kind::Destination},
    {"stylesheet", Kind::Destination}, {"subject", Kind::Destination}, {"tc", Kind::Destination},
    {"title", Kind::Destination}, {"txe", Kind::Destination}, {"xe", Kind::Destination},
    // Formatting properties: parsed, never shown in the text.
    {"b", Kind::Property}, {"u", Kind::Property}, {"i", Kind::Property}, {"li", Kind::Property},
    {"ri", Kind::Property}, {"fi", Kind::Property}, {"cols", Kind::Property}, {"sbknone", Kind::Property},
    {"sbkcol", Kind::Property}, {"sbkeven", Kind::Property}, {"sbkodd", Kind::Property},
    {"sbkpage", Kind::Property}, {"pgnx", Kind::Property}, {"pgny", Kind::Property},
    {"pgndec", Kind::Property}, {"pgnucrm", Kind::Property}, {"pgnlcrm", Kind::Property},
    {"pgnucltr", Kind::Property}, {"pgnlcltr", Kind::Property}, {"qc", Kind::Property},
    {"ql", Kind::Property}, {"qr", Kind::Property}, {"qj", Kind::Property}, {"paperw", Kind::Property},
    {"paperh", Kind::Property}, {"margl", Kind::Property}, {"margr", Kind::Property},
    {"margt", Kind::Property}, {"margb", Kind::Property}, {"pgnstart", Kind::Property},
    {"facingp", Kind::Property}, {"landscape", Kind::Property},
};

enum class Input { Normal, Binary, Hex };

// Which text the converter writes: the archive's bytes into the caller's buffer, or the UTF-8 text
// clients show into a string.
enum class Form { Archive, Display };

struct State {
    bool skip = false;  // current destination is skipped
    long fallback = 1;  // Display: the characters after a Unicode escape that stand in for it (\uc)
};

constexpr uint32_t kReplacement = 0xFFFD;

// Windows-1252 from 0x80 to 0x9F (the rest of the upper half is Latin-1); the five unassigned bytes map to
// the control characters of their value, as Windows maps them.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

class Converter {
public:
    Converter(const char* input, char* output) : in_(input), out_(output) {}
    Converter(const char* input, std::string* text) : form_(Form::Display), in_(input), text_(text) {}

    RESULT Run()
    {
        RESULT rc = Parse();
        if (form_ == Form::Archive) {
            out_[written_] = '\0';
        } else {
            EndSurrogate();
            while (!text_->empty() && (text_->back() == '\n' || text_->back() == '\r')) text_->pop_back();
        }
        if (rc != RTF_OK) return rc;
        if (depth_ < 0) return RTF_STACK_UNDERFLOW;
        if (depth_ > 0) return RTF_UNMATCHED_BRACE;
        return RTF_OK;
    }

private:
    RESULT Parse()
    {
        for (;;) {
            if (depth_ < 0) return RTF_STACK_UNDERFLOW;
            const char ch = in_[pos_];
            if (ch == '\0') return RTF_OK;
            ++pos_;
            if (input_ == Input::Binary) {
                Emit(ch);
                if (--binaryLeft_ <= 0) input_ = Input::Normal;
                continue;
            }
            switch (ch) {
                case '{':
                    try {
                        saved_.push_back(state_);
                    } catch (const std::bad_alloc&) {
                        return RTF_STACK_OVERFLOW;
                    }
                    ++depth_;
                    break;
                case '}':
                    if (saved_.empty()) return RTF_STACK_UNDERFLOW;
                    state_ = saved_.back();
                    saved_.pop_back();
                    --depth_;
                    fallbackLeft_ = 0;  // the stand-ins of a Unicode escape end with its group
                    break;
                case '\\':
                    if (RESULT rc = Keyword(); rc != RTF_OK) return rc;
                    break;
                case '\r':
                case '\n':
                    break;
                default:
                    if (input_ == Input::Hex) {
                        if (!std::isxdigit(static_cast<unsigned char>(ch))) return RTF_INVALID_HEX;
                        const int digit = std::isdigit(static_cast<unsigned char>(ch))
                                              ? ch - '0'
                                              : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
                        hexValue_ = hexValue_ * 16 + digit;
                        if (--hexLeft_ == 0) {
                            if (form_ == Form::Archive)
                                Emit(static_cast<char>(hexValue_));
                            else
                                EmitCodePageByte(static_cast<uint8_t>(hexValue_));
                            input_ = Input::Normal;
                        }
                    } else {
                        Emit(ch);
                    }
                    break;
            }
        }
    }

    RESULT Keyword()
    {
        std::string_view keyword;
        long parameter = 0;
        bool hasParameter = false;
        const char first = in_[pos_];
        if (first == '\0') return RTF_END_OF_FILE;
        if (!std::isalpha(static_cast<unsigned char>(first))) {
            keyword = std::string_view(in_ + pos_, 1);  // control symbol
            ++pos_;
        } else {
            const size_t start = pos_;
            while (std::isalpha(static_cast<unsigned char>(in_[pos_]))) ++pos_;
            keyword = std::string_view(in_ + start, pos_ - start);
            bool negative = false;
            if (in_[pos_] == '-') {
                negative = true;
                ++pos_;
            }
            while (std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
                hasParameter = true;
                if (parameter < 1000000000L) parameter = parameter * 10 + (in_[pos_] - '0');
                ++pos_;
            }
            if (negative) parameter = -parameter;
            if (in_[pos_] == '\0') return RTF_END_OF_FILE;
            if (in_[pos_] == ' ') ++pos_;
        }
        if (form_ == Form::Display && DisplayKeyword(keyword, parameter, hasParameter)) return RTF_OK;
        Translate(keyword, hasParameter ? parameter : 0);
        return RTF_OK;
    }

    // The keywords only the shown text reads: Unicode escapes and their stand-in count, the code page of
    // hexadecimal escapes, and line breaks. False for every other keyword.
    bool DisplayKeyword(std::string_view keyword, long parameter, bool hasParameter)
    {
        if (keyword == "u" && hasParameter) {
            skipIfUnknown_ = false;
            if (state_.skip) return true;
            // The parameter is a signed 16-bit number: units above 0x7FFF are written negative.
            EmitUnit(static_cast<uint16_t>(parameter < 0 ? parameter + 0x10000 : parameter));
            fallbackLeft_ = state_.fallback;
            return true;
        }
        if (keyword == "uc" && hasParameter) {
            state_.fallback = parameter < 0 ? 0 : parameter;
        } else if (keyword == "ansicpg" && hasParameter) {
            codePage_ = parameter;
        } else if (keyword == "line") {
            Emit('\n');
        } else {
            return false;
        }
        skipIfUnknown_ = false;
        return true;
    }

    void Translate(std::string_view keyword, long parameter)
    {
        const Symbol* symbol = nullptr;
        for (const Symbol& s : kSymbols)
            if (s.keyword == keyword) {
                symbol = &s;
                break;
            }
        if (symbol == nullptr) {
            if (skipIfUnknown_) state_.skip = true;
            skipIfUnknown_ = false;
            return;
        }
        skipIfUnknown_ = false;
        switch (symbol->kind) {
            case Kind::Character:
                Emit(symbol->character);
                break;
            case Kind::Destination:
                state_.skip = true;
                break;
            case Kind::Property:
                break;
            case Kind::Special:
                if (state_.skip && symbol->special != Special::Bin) break;
                if (symbol->special == Special::Bin) {
                    if (parameter > 0) {
                        input_ = Input::Binary;
                        binaryLeft_ = parameter;
                    }
                } else if (symbol->special == Special::Hex) {
                    input_ = Input::Hex;
                    hexLeft_ = 2;
                    hexValue_ = 0;
                } else {
                    skipIfUnknown_ = true;
                }
                break;
        }
    }

    // One character of the text: a text byte, a character keyword's or a binary byte. The shown text passes
    // text bytes on unchanged (bodies are UTF-8).
    void Emit(char ch)
    {
        if (state_.skip) return;
        if (form_ == Form::Archive) {
            out_[written_++] = ch;
            return;
        }
        if (TakeFallback()) return;
        EndSurrogate();
        text_->push_back(ch);
    }

    // Display: the character of a hexadecimal escape in the document's code page.
    void EmitCodePageByte(uint8_t byte)
    {
        if (state_.skip || TakeFallback()) return;
        uint32_t c = byte;
        if (byte >= 0x80 && codePage_ != 1252)
            c = kReplacement;
        else if (byte >= 0x80 && byte < 0xA0)
            c = kWindows1252High[byte - 0x80];
        EndSurrogate();
        Append(c);
    }

    // Display: one UTF-16 unit of a Unicode escape; a surrogate pair gives one character.
    void EmitUnit(uint16_t unit)
    {
        if (unit >= 0xDC00 && unit <= 0xDFFF && highSurrogate_ != 0) {
            Append(0x10000 + ((highSurrogate_ - 0xD800u) << 10) + (unit - 0xDC00u));
            highSurrogate_ = 0;
            return;
        }
        EndSurrogate();
        if (unit >= 0xD800 && unit <= 0xDBFF)
            highSurrogate_ = unit;
        else
            Append(unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit);
    }

    // Display: a high surrogate that no low one followed stands for nothing readable.
    void EndSurrogate()
    {
        if (highSurrogate_ == 0) return;
        highSurrogate_ = 0;
        Append(kReplacement);
    }

    // Display: true when this character stands in for the Unicode escape before it (and is dropped).
    bool TakeFallback()
    {
        if (fallbackLeft_ <= 0) return false;
        --fallbackLeft_;
        return true;
    }

    void Append(uint32_t c)
    {
        char bytes[8];
        const int n = c == 0 ? 0 : UCS4CharToUTF8Char(c, bytes);
        text_->append(bytes, static_cast<size_t>(n));
    }

    Form form_ = Form::Archive;
    const char* in_;
    char* out_ = nullptr;         // Archive
    std::string* text_ = nullptr;  // Display
    size_t pos_ = 0;
    size_t written_ = 0;  // never passes pos_, so the output may be the input
    int depth_ = 0;
    State state_;
    std::vector<State> saved_;
    Input input_ = Input::Normal;
    long binaryLeft_ = 0;
    int hexLeft_ = 0;
    int hexValue_ = 0;
    bool skipIfUnknown_ = false;
    long fallbackLeft_ = 0;     // Display: stand-in characters still to drop
    uint16_t highSurrogate_ = 0;  // Display: the first half of a pair, until the second comes
    long codePage_ = 1252;      // Display: of hexadecimal escapes (\ansicpg)
};

}  // namespace

RESULT RtfToText(const char* input, char* output)
{
    if (input == nullptr || output == nullptr) return RTF_OK;
    return Converter(input, output).Run();
}

bool IsRtf(std::string_view text)
{
    return text.substr(0, 5) == "{\\rtf";
}

std::string RtfToPlainUtf8(std::string_view body)
{
    if (!IsRtf(body)) return std::string(body);
    const std::string input(body);  // the converter reads up to a NUL
    std::string text;
    Converter(input.c_str(), &text).Run();
    return text;
}

std::string PlainUtf8ToRtf(std::string_view text)
{
    std::string rtf = "{\\rtf1\\ansi\\deff0\\uc1 ";
    for (size_t at = 0; at < text.size();) {
        uint32_t c = 0;
        size_t length = UTF8DecodeStrict(text.substr(at), &c);
        if (length == 0) {  // not UTF-8: shown as the replacement character
            c = kReplacement;
            length = 1;
        }
        at += length;
        if (c == '\r' || c == '\n') {
            if (c == '\r' && at < text.size() && text[at] == '\n') ++at;
            rtf += "\\par\r\n";
        } else if (c == '\t') {
            rtf += "\\tab ";
        } else if (c == '\\' || c == '{' || c == '}') {
            rtf += '\\';
            rtf += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            rtf += static_cast<char>(c);
        } else {
            // UTF-16 units as signed 16-bit numbers, each with "?" as its stand-in.
            auto unit = [&rtf](uint32_t u) { rtf += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?"; };
            if (c > 0xFFFF) {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                unit(c);
            }
        }
    }
    rtf += "\\par\r\n}";
    return rtf;
}
