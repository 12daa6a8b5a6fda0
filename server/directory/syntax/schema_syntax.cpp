// The directory layer's syntax numbers and the syntax texts of LDAP servers (see schema_syntax.h).
#include "server/directory/schema_syntax.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Translates between the directory layer's syntax numbers and the OID texts of LDAP servers, with
// separate tables for Active Directory and for other servers. Writing looks up a number and
// returns text held in static tables, so callers never free it. Reading strips a length bound and
// then matches whole rows for Active Directory, or splits off the last arc for other servers. The
// two directories are not exact inverses, because several texts read back as one number.
std::string Ldap(int n) { return "1.3.6.1.4.1.1466.115.121.1." + std::to_string(n); }
std::string Own(int n) { return "2.16.840.1.187253.1.1.5.1." + std::to_string(n); }

// Syntax text of each number on a non-AD server; 0 = none, negative = the directory's own arc.
constexpr int kSyntaxText[SYNTAX_COUNT] = {0,  12, 26, 15, 44, 0,  -6,  7,   27, 40,  50,  22, -12, -13,
                                           -14, -15, -16, -17, 41, -19, 0, 5, -22, -23, 24, -25, 0, 27};

// Rows of an Active Directory server: {number, {attribute syntax, LDAP syntax}}.
const std::vector<std::pair<uint32_t, std::pair<std::string, std::string>>>& AdRows()
{
    static const std::vector<std::pair<uint32_t, std::pair<std::string, std::string>>> rows = {
        {7, {"2.5.5.8", Ldap(7)}},   {2, {"2.5.5.3", Ldap(26)}},  {2, {"2.5.5.3", "1.2.840.113556.1.4.1362"}},
        {3, {"2.5.5.12", Ldap(15)}}, {3, {"2.5.5.12", "1.2.840.113556.1.4.1221"}},
        {3, {"2.5.5.12", "1.2.840.113556.1.4.905"}}, {1, {"2.5.5.1", Ldap(12)}}, {11, {"2.5.5.10", Ldap(22)}},
        {24, {"2.5.5.11", Ldap(24)}}, {27, {"2.5.5.16", Ldap(27)}}, {9, {"2.5.5.10", Ldap(40)}},
        {9, {"2.5.5.10", "1.2.840.113556.1.4.1222"}}, {21, {"2.5.5.10", Ldap(5)}}, {18, {"2.5.5.13", Ldap(41)}},
        {4, {"2.5.5.5", Ldap(44)}}, {10, {"2.5.5.4", Ldap(50)}},
    };
    return rows;
}

// Known LDAP syntaxes read back as numbers (first match wins).
uint32_t LdapSyntaxNumber(int n)
{
    static constexpr int kOctet[] = {1,  2,  4,  6,  8,  9,  10, 13, 14, 18, 19, 20, 23, 25, 28,
                                     29, 40, 42, 43, 45, 46, 47, 48, 49, 51, 52, 53, 55, 56, 58};
    static constexpr int kCaseIgnore[] = {3, 11, 15, 16, 17, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 54, 57};
    for (int v : kOctet)
        if (v == n) return SYN_OCTET_STRING;
    for (int v : kCaseIgnore)
        if (v == n) return SYN_CI_STRING;
    switch (n) {
    case 12: return SYN_DIST_NAME;
    case 26: return SYN_CE_STRING;
    case 44: return SYN_PR_STRING;
    case 7: return SYN_BOOLEAN;
    case 21: case 27: return SYN_INTEGER;
    case 22: return SYN_FAX_NUMBER;
    case 24: return SYN_TIME;
    case 5: return SYN_STREAM;
    case 41: return SYN_PO_ADDRESS;
    case 50: return SYN_TEL_NUMBER;
    default: return SYN_UNKNOWN;
    }
}

// The last arc of `oid` after `prefix`, or -1.
int ArcAfter(const char* oid, const std::string& prefix)
{
    if (strncasecmp(oid, prefix.c_str(), prefix.size()) != 0) return -1;
    const char* rest = oid + prefix.size();
    // At most three digits keeps n at 999 or less, so it cannot overflow. "15" gives 15, while a
    // deeper arc such as "5.2" fails on the dot.
    if (!*rest || std::strlen(rest) > 3) return -1;
    int n = 0;
    for (; *rest; ++rest) {
        if (*rest < '0' || *rest > '9') return -1;
        n = n * 10 + (*rest - '0');
    }
    return n;
}

bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

const char* DirLDAPSyntaxOid(int kind, uint32_t syntax)
{
    if (kind == DIRLDAP_SERVER_AD) {
        // Bound by reference so that c_str() points into the static rows and stays valid after the
        // return.
        for (const auto& [number, texts] : AdRows())
            if (number == syntax) return texts.first.c_str();
        return nullptr;
    }
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        // The sign picks the arc: entry 1 is 12 and becomes Ldap(12), entry 6 is -6 and becomes
        // Own(6), and 0 leaves an empty text that is answered with null.
        for (int n : kSyntaxText) out.push_back(n > 0 ? Ldap(n) : n < 0 ? Own(-n) : std::string());
        return out;
    }();
    // The range test has to come first, since it guards the index.
    if (syntax >= SYNTAX_COUNT || texts[syntax].empty()) return nullptr;
    return texts[syntax].c_str();
}

uint32_t DirLDAPSyntaxFromOid(int kind, const char* text)
{
    if (!text) return SYN_UNKNOWN;
    // A length bound ("...15{32768}") does not change the syntax.
    const std::string bare(text, std::strcspn(text, "{"));
    const char* oid = bare.c_str();
    if (kind == DIRLDAP_SERVER_AD) {
        for (const auto& [number, texts] : AdRows())
            if (Same(texts.second.c_str(), oid)) return number;
        return SYN_UNKNOWN;
    }
    // Dropping the final "0" leaves the prefix with its trailing dot, so only a complete arc can
    // follow it.
    if (const int n = ArcAfter(oid, Ldap(0).substr(0, Ldap(0).size() - 1)); n >= 0) return LdapSyntaxNumber(n);
    if (const int n = ArcAfter(oid, Own(0).substr(0, Own(0).size() - 1)); n >= 0) {
        // These are the numbers with a negative entry in kSyntaxText. Their arc equals the syntax
        // number, so it is returned directly; a new negative entry must be added here too.
        static constexpr int kOwn[] = {6, 12, 13, 14, 15, 16, 17, 19, 22, 23, 25};
        for (int v : kOwn)
            if (v == n) return static_cast<uint32_t>(n);
    }
    return SYN_UNKNOWN;
}
