// The Latin-1 character-reference names, in code order from U+00A0.
#include "search/text/latin1_names.h"

#include <array>

namespace ksift {
namespace {

// Maps character names to code points by position: the entry at index i stands for 0xA0 + i, so
// inserting, dropping or reordering a name shifts the result of those after it. Both public
// lookups run the same linear, exact-case search and differ only in where it starts.
constexpr std::array<std::string_view, 96> kNames = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "hibar",  "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};
// Index 32, where "Agrave" stands; 0xA0 + 32 gives 0xC0.
constexpr std::size_t kFirstLetter = 0xC0 - 0xA0;

// The index counts from the start of the table whatever `from` is. 0 can mean "not found" because
// the lowest real result is 0xA0.
std::uint16_t Find(std::string_view name, std::size_t from)
{
    for (std::size_t i = from; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<std::uint16_t>(0xA0 + i);
    return 0;
}

}  // namespace

std::uint16_t Latin1ByName(std::string_view name)
{
    return Find(name, 0);
}

std::uint16_t Latin1LetterByName(std::string_view name)
{
    // Starting at index 32 makes "nbsp" or "copy" return 0 here.
    return Find(name, kFirstLetter);
}

}  // namespace ksift
