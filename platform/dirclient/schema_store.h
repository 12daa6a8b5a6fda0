// Where an OpenLDAP server keeps its schema, shared by the two directory client libraries (libdirclient's
// schema functions and libarxsdk's schema definitions): reading every definition of the server's subschema
// entry, and writing one change into the run-time configuration, which keeps it across restarts.
// New attribute types go into the schema entry loaded first, new classes into the entry
// cn=quillpost,cn=schema,cn=config (created on first use); a change or removal of an existing definition
// rewrites the value list of whichever schema entry holds it. The caller's session must be bound as an identity that may change the configuration.
// Functions return an LDAP result code (0 success).
#pragma once

#include <string>
#include <vector>

#include "platform/dirclient/schema_text.h"

struct ldap;

namespace qpdir {

enum class SchemaChangeKind { Add, Delete, Replace };

struct SchemaChange {
    SchemaChangeKind kind;
    int type;          // 0 attribute type, 1 object class
    std::string name;  // the definition's name (delete, replace)
    std::string text;  // the new description (add, replace)
};

// Every readable attribute type and object class of the server's subschema entry (found through the root
// DSE); definitions that do not parse are left out.
int FetchSchemaElements(ldap* ld, std::vector<SchemaElement>& out);
// Writes one change into the configuration. LDAP_NO_SUCH_OBJECT when the definition to change or delete
// is in no schema entry the session can see.
int WriteSchemaChange(ldap* ld, const SchemaChange& change);

}  // namespace qpdir
