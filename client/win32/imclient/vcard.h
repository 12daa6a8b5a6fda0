// vCard 2.1 text of contacts: the client's small profile, written for contacts dragged out of a contact
// tree and read from dropped text and ".vcf" files. Cards are 8-bit text in the system code page, lines
// ended by a line feed, each card ended by an empty line. Besides "FN:" a card carries "G:" (first name)
// and "F:" (last name); the user ID travels in the "EMAIL" line. Main thread (the provider's objects).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

// What a card says of one person.
struct VCardFields {
    std::wstring fullName, firstName, lastName, email, department, title;
};
// The fields of `contact` from its directory values (empty where the provider has none).
VCardFields VCardFieldsOf(IQPContact* contact);
// The card of one person: "BEGIN:VCARD", "VERSION:2.1", then FN, G, F, EMAIL, ORG and TITLE lines for
// the values that are not empty, "END:VCARD" and an empty line. A line break inside a value becomes a
// blank, so a value cannot add lines of its own.
std::string BuildVCard(const VCardFields& fields);
// The cards of `contacts` one after the other.
std::string BuildVCardText(const std::vector<IQPContact*>& contacts);
// `text` with its terminating zero in a new block (GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, one
// byte to spare) for a data object; null when it cannot be allocated. The receiver frees it.
HGLOBAL VCardTextToGlobal(const std::string& text);

// The value of property `name` in `card`: the first line whose property name (the text before its first
// ":" or ";") equals `name` without regard to case; parameters and the ":" and ";" after them are
// skipped and the value runs to the end of its line. Empty when no line has that property.
qpcom::Bstr ReadVCardProperty(const char* card, const char* name);

// The cards of a zero-terminated text block: each runs to an empty line (a line feed, nothing but
// control characters, a line feed); text after the last such end is not a card.
std::vector<std::string> SplitVCards(const char* block);

// Adds the person with `userId` shown as `name`; true on success.
using VCardPersonSink = std::function<bool(const wchar_t* userId, const wchar_t* name)>;
// Hands the person of `card` to `add`: the user ID from "EMAIL", the name from the first non-empty of
// "FN", "N", "G", "F" and "EMAIL". 1 when `add` succeeded, else 0.
int ImportVCard(const char* card, const VCardPersonSink& add);

// The text of the ".vcf" file at `path` (extension compared without regard to case) followed by a line
// feed, zero-terminated, in a new block the caller frees with GlobalFree; null for another extension or
// a file that cannot be read. The text ends at the file's first zero byte.
HGLOBAL LoadVCardFile(const wchar_t* path);

}  // namespace qpcl
