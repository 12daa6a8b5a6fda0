// Schema element descriptions (attribute types and object classes in the text form of RFC 4512) as the
// directory client's schema functions keep them: an ordered list of keyword fields. Parsing and writing
// only; no LDAP here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qpdir {

struct SchemaField {
    std::string name;                 // "OID", "NAME", "SUP", "X-...", ...
    std::vector<std::string> values;  // a keyword without value holds {"1"}
};

struct SchemaElement {
    int type = 0;  // 0 attribute type, 1 object class
    std::vector<SchemaField> fields;

    SchemaField* Find(std::string_view name);
    const SchemaField* Find(std::string_view name) const;
    // Whether one of the element's NAME values equals `name` (case-insensitive).
    bool HasName(std::string_view name) const;
};

// Case-insensitive equality of ASCII texts.
bool SameText(std::string_view a, std::string_view b);
// Whether the keyword is written without a value ("SINGLE-VALUE", "STRUCTURAL", ...).
bool IsFlagKeyword(std::string_view keyword);

// Parses one description "( oid KEYWORD value ... )"; a leading "{n}" (a server's ordering prefix) is
// skipped. Nothing for a malformed text.
std::optional<SchemaElement> ParseSchemaElement(std::string_view text, int type);
// The description text of an element. A non-numeric OID is replaced by a fixed numeric OID derived from it
// under a private arc, as servers accept numeric OIDs only.
std::string FormatSchemaElement(const SchemaElement& element);

}  // namespace qpdir
