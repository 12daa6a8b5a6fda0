// Rich text to plain text for the indexed text of archived messages: a small state machine that keeps
// the text characters and drops every formatting group and destination.
#include <cctype>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "server/ma/conversation_xml.h"

namespace {

// Decides what Translate does with a listed keyword: put out one character, drop the rest of the
// group, do nothing, or change how the following input is read.
enum class Kind { Character, Destination, Property, Special };
enum class Special { Bin, Hex, SkipDestination };

// `character` counts only for Kind::Character and `special` only for Kind::Special; the defaults
// let the other rows leave them out.
struct Symbol {
    std::string_view keyword;
    Kind kind;
    char character = 0;          // Character: what it yields
    Special special = Special::Bin;
};

// Translate searches this table from the top for an exact, case-sensitive match, so "pard" is not
// taken for "par". The order of rows does not matter as long as no keyword appears twice.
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

// How Parse treats the next character: as RTF syntax, as a raw byte after \bin, or as one of the
// two digits after \'.
enum class Input { Normal, Binary, Hex };

// The part of the parser's state that belongs to a group: saved at "{" and put back at "}".
// Whatever must end with its group belongs here; the members of Converter outside it carry on
// across braces.
struct State {
    bool skip = false;  // current destination is skipped
};

// Makes a single pass over a zero-terminated input. The output buffer needs room for the input's
// length plus the terminator, because each character put out has used up at least one character of
// input.
class Converter {
public:
    Converter(const char* input, char* output) : in_(input), out_(output) {}

    RESULT Run()
    {
        RESULT rc = Parse();
        // Terminated before the result is examined, so after an error the caller still holds a
        // proper string with the text converted up to that point.
        out_[written_] = '\0';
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
            // Tested before the switch so that braces and backslashes within the announced byte
            // count are data and cannot open or close a group.
            if (input_ == Input::Binary) {
                Emit(ch);
                if (--binaryLeft_ <= 0) input_ = Input::Normal;
                continue;
            }
            switch (ch) {
                case '{':
                    try {
                        // The new group starts with a copy of the current state, so a group nested
                        // in a skipped destination is skipped as well.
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
                    break;
                case '\\':
                    if (RESULT rc = Keyword(); rc != RTF_OK) return rc;
                    break;
                // Raw line ends only wrap the RTF source; a line break in the text comes from
                // \par.
                case '\r':
                case '\n':
                    break;
                default:
                    if (input_ == Input::Hex) {
                        if (!std::isxdigit(static_cast<unsigned char>(ch))) return RTF_INVALID_HEX;
                        const int digit = std::isdigit(static_cast<unsigned char>(ch))
                                              ? ch - '0'
                                              : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
                        // Two digits make one byte: for \'41 the value goes from 0 to 4 and then
                        // to 4 * 16 + 1 = 65, which is put out as "A".
                        hexValue_ = hexValue_ * 16 + digit;
                        if (--hexLeft_ == 0) {
                            Emit(static_cast<char>(hexValue_));
                            input_ = Input::Normal;
                        }
                    } else {
                        Emit(ch);
                    }
                    break;
            }
        }
    }

    // Expects pos_ just behind the backslash and leaves it at the first character after the
    // keyword, its number and its delimiter. Input that ends inside a keyword gives
    // RTF_END_OF_FILE, and that keyword is not carried out.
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
                // Once the value has reached 1000000000, further digits are still consumed, so
                // they do not leak into the text, but no longer change it.
                if (parameter < 1000000000L) parameter = parameter * 10 + (in_[pos_] - '0');
                ++pos_;
            }
            if (negative) parameter = -parameter;
            if (in_[pos_] == '\0') return RTF_END_OF_FILE;
            // One space only ends the keyword and is not text: "\tab x" gives a tab and "x", while
            // a second space would be kept.
            if (in_[pos_] == ' ') ++pos_;
        }
        Translate(keyword, hasParameter ? parameter : 0);
        return RTF_OK;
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
            // An unlisted keyword is normally ignored and the text after it stays. Directly after
            // \* it names a destination this parser does not know, so the rest of the group is
            // dropped.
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
                // Holds until the closing brace restores the saved state: "{\fonttbl Arial;}Hi"
                // gives "Hi".
                state_.skip = true;
                break;
            case Kind::Property:
                break;
            case Kind::Special:
                // In a skipped group the digits after \' can pass as ordinary characters, since
                // Emit drops them anyway. \bin must still be obeyed there, or braces among its
                // bytes would be taken for group ends.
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

    void Emit(char ch)
    {
        // Dropped characters do not advance written_.
        if (!state_.skip) out_[written_++] = ch;
    }

    const char* in_;
    char* out_;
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
};

}  // namespace

// A null pointer on either side counts as nothing to do: RTF_OK is returned and nothing is
// written.
RESULT RtfToText(const char* input, char* output)
{
    if (input == nullptr || output == nullptr) return RTF_OK;
    return Converter(input, output).Run();
}
