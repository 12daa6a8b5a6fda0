/*
 * Turns the text form of an LDAP schema definition into a list of named fields and back again.
 * ParseSchemaElement pulls tokens one at a time from a Tokens cursor and accepts or rejects the
 * definition as a whole; FormatSchemaElement walks the fields in their stored order and writes
 * them out. Both directions share one table of valueless keywords, and the escapes undone while
 * reading are put back while writing. Keywords and names are compared without regard to case
 * throughout.
 */
#include "platform/dirclient/schema_text.h"

#include <cctype>
#include <cstdint>

namespace qpdir {
namespace {

// The parser relies on this list to know that no value follows. Were SINGLE-VALUE absent,
// "SINGLE-VALUE X-A 'b'" would take X-A as its value and then be rejected at the stray quoted
// string.
constexpr std::string_view kFlagKeywords[] = {"SINGLE-VALUE", "STRUCTURAL", "ABSTRACT",  "AUXILIARY",
                                              "OBSOLETE",     "COLLECTIVE", "NO-USER-MODIFICATION"};
// Keywords whose values are quoted strings; all others are bare OIDs or names.
bool IsQuotedKeyword(std::string_view keyword)
{
    return SameText(keyword, "NAME") || SameText(keyword, "DESC") ||
           (keyword.size() > 2 && (keyword[0] == 'X' || keyword[0] == 'x') && keyword[1] == '-');
}

// Private arc for OIDs given as names ("name-oid"): 1.3.6.1.4.1.32473 is reserved for documentation and
// examples, and this system's own definitions carry numeric OIDs.
constexpr std::string_view kPrivateArc = "1.3.6.1.4.1.32473.1.16.";

bool IsNumericOid(std::string_view oid)
{
    if (oid.empty() || oid.front() == '.' || oid.back() == '.')
        return false;
    for (const char c : oid)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.')
            return false;
    return true;
}

// A numeric OID passes through unchanged; anything else, the empty text included, becomes a number
// under the private arc.
std::string NumericOid(std::string_view oid)
{
    if (IsNumericOid(oid))
        return std::string(oid);
    uint32_t hash = 2166136261u;  // FNV-1a of the lower-case text: the same name always gives the same OID
    for (const char c : oid) {
        hash ^= static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)));
        hash *= 16777619u;
    }
    // The mask keeps the last arc within 31 bits. Empty text leaves the start value 2166136261,
    // which becomes 18652613.
    return std::string(kPrivateArc) + std::to_string(hash & 0x7FFFFFFF);
}

// Only the quote and the backslash are escaped, as hex pairs: it's becomes 'it\27s'. Tokens::Next
// reverses this.
std::string Quote(std::string_view value)
{
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'')
            out += "\\27";
        else if (c == '\\')
            out += "\\5C";
        else
            out += c;
    }
    return out + "'";
}

// A forward-only cursor that holds a view, so the text must outlive it.
class Tokens {
  public:
    explicit Tokens(std::string_view text) : text_(text) {}
    // The next token: "(", ")", "$", a quoted string (kept with its leading quote) or a word; empty at the end.
    std::optional<std::string> Next()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
        if (at_ >= text_.size())
            return std::nullopt;
        const char c = text_[at_];
        if (c == '(' || c == ')' || c == '$') {
            ++at_;
            return std::string(1, c);
        }
        // The leading quote stays on the token so that the parser can tell a quoted '(' or '$'
        // from the punctuation itself.
        if (c == '\'') {
            std::string out = "'";
            for (++at_; at_ < text_.size() && text_[at_] != '\''; ++at_) {
                if (text_[at_] == '\\' && at_ + 2 < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[at_ + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(text_[at_ + 2]))) {
                    // \27 yields a single quote without ending the string. Two characters are
                    // skipped here and the loop's own step skips the third; a backslash without
                    // two hex digits after it is kept literally.
                    out += static_cast<char>(std::stoi(std::string(text_.substr(at_ + 1, 2)), nullptr, 16));
                    at_ += 2;
                } else {
                    out += text_[at_];
                }
            }
            if (at_ >= text_.size())
                return std::nullopt;  // unterminated
            ++at_;
            return out;
        }
        // A word also ends at punctuation, so "(a$b)" gives five tokens without needing spaces.
        const size_t start = at_;
        while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) && text_[at_] != '(' &&
               text_[at_] != ')' && text_[at_] != '$' && text_[at_] != '\'')
            ++at_;
        return std::string(text_.substr(start, at_ - start));
    }

  private:
    std::string_view text_;
    size_t at_ = 0;
};

// Next has already dropped the closing quote, so only the leading one is left to remove.
std::string Unquoted(const std::string& token) { return token.starts_with('\'') ? token.substr(1) : token; }

}  // namespace

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IsFlagKeyword(std::string_view keyword)
{
    for (const auto flag : kFlagKeywords)
        if (SameText(flag, keyword))
            return true;
    return false;
}

// The first match wins. The pointer refers into the element's own list, so adding or removing
// fields can invalidate it.
SchemaField* SchemaElement::Find(std::string_view name)
{
    for (auto& field : fields)
        if (SameText(field.name, name))
            return &field;
    return nullptr;
}

const SchemaField* SchemaElement::Find(std::string_view name) const
{
    return const_cast<SchemaElement*>(this)->Find(name);
}

bool SchemaElement::HasName(std::string_view name) const
{
    if (const auto* names = Find("NAME"))
        for (const auto& value : names->values)
            if (SameText(value, name))
                return true;
    return false;
}

std::optional<SchemaElement> ParseSchemaElement(std::string_view text, int type)
{
    // Drops an order prefix: "{12}( 1.2.3 NAME 'x' )" is parsed from the parenthesis on.
    if (text.starts_with('{')) {
        const size_t close = text.find('}');
        if (close == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(close + 1);
    }
    Tokens tokens(text);
    SchemaElement element;
    element.type = type;
    auto token = tokens.Next();
    if (!token || *token != "(")
        return std::nullopt;
    auto oid = tokens.Next();
    if (!oid || *oid == ")" || *oid == "(" || oid->starts_with('\''))
        return std::nullopt;
    element.fields.push_back({"OID", {*oid}});
    while (true) {
        auto keyword = tokens.Next();
        // Text that ends before the closing parenthesis rejects the whole definition; no partial
        // element is returned.
        if (!keyword)
            return std::nullopt;
        if (*keyword == ")")
            break;
        if (*keyword == "(" || *keyword == "$" || keyword->starts_with('\''))
            return std::nullopt;
        SchemaField field{*keyword, {}};
        if (IsFlagKeyword(*keyword)) {
            field.values.push_back("1");
        } else {
            auto value = tokens.Next();
            if (!value || *value == ")" || *value == "$")
                return std::nullopt;
            if (*value == "(") {
                while (true) {
                    auto item = tokens.Next();
                    if (!item || *item == "(")
                        return std::nullopt;
                    if (*item == ")")
                        break;
                    // Separators are dropped, so "( a $ b )" and "( 'a' 'b' )" both give two
                    // values; "( )" gives a field with none.
                    if (*item != "$")
                        field.values.push_back(Unquoted(*item));
                }
            } else {
                field.values.push_back(Unquoted(*value));
            }
        }
        element.fields.push_back(std::move(field));
    }
    return element;
}

std::string FormatSchemaElement(const SchemaElement& element)
{
    const auto* oid = element.Find("OID");
    std::string text = "( " + NumericOid(oid && !oid->values.empty() ? oid->values.front() : std::string());
    for (const auto& field : element.fields) {
        // The OID is already written at the front, where the syntax wants it without a keyword. A
        // field with no values is left out entirely.
        if (SameText(field.name, "OID") || field.values.empty())
            continue;
        text += " " + field.name;
        // The stored "1" only marks presence and is not written.
        if (IsFlagKeyword(field.name))
            continue;
        const bool quoted = IsQuotedKeyword(field.name);
        if (field.values.size() == 1) {
            text += " " + (quoted ? Quote(field.values.front()) : field.values.front());
            continue;
        }
        // Several quoted values are parted by spaces, bare ones by dollar signs: NAME ( 'a' 'b' )
        // but MUST ( a $ b ).
        text += " (";
        for (size_t i = 0; i < field.values.size(); ++i) {
            if (quoted)
                text += " " + Quote(field.values[i]);
            else
                text += (i ? " $ " : " ") + field.values[i];
        }
        text += " )";
    }
    return text + " )";
}

}  // namespace qpdir
