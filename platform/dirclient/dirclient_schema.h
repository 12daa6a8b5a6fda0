// Internal link between the option calls of libdirclient and its schema functions.
#pragma once

namespace qpdir {

// Stores the schema identity option (LDAP_OPT_SCHEMA_BIND_DN or _PASSWORD; a text or null). Returns 0.
int SetSchemaIdentityOption(int option, const void* value);

}  // namespace qpdir
