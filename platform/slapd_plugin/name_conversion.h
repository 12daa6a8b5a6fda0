// The name-conversion extended operation: a dotted typeless name ending with the tree name is looked up
// part by part from the tree's root entry down and answered with the DN of the entry it names.
#pragma once

#include <string>

namespace qpslapi {

inline constexpr char kNameRequestOid[] = "2.16.840.1.187253.1.27.100.1";
inline constexpr char kNameResponseOid[] = "2.16.840.1.187253.1.27.100.2";

// The DN that the dotted name (UTF-8) names, or an LDAP result code: LDAP_NO_SUCH_OBJECT when a part is
// not found or the name does not end with the tree name, LDAP_INVALID_DN_SYNTAX for an empty part,
// LDAP_UNWILLING_TO_PERFORM when the plug-in has no tree name or base.
int ResolveDottedName(const std::string& name, std::string* dn);

}  // namespace qpslapi
