#include "tools/schemaseed/schema_apply.h"

#include <vector>

#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_schema.h"
#include "tools/schemaseed/schema_tables.h"

namespace {

constexpr RESULT kMissingArgument = 0xD101;
constexpr RESULT kNotAvailable = 0xA703;

RESULT Report(DirConnection* conn, uint16_t code, RESULT result, const char* first, const char* second)
{
    DirSchemaReport report{result, first, second};
    return static_cast<RESULT>(DirCallApp(conn->dir, code, &report));
}

RESULT Usable(DirConnection* conn)
{
    if (!conn || !conn->request) return kMissingArgument;
    return conn->request->backEndType == DIR_BACKEND_LDAP ? 0 : kNotAvailable;
}

// The attributes of the mask bit as a null-terminated list.
std::vector<const char*> Optional(uint32_t bit)
{
    std::vector<const char*> names;
    for (const QPAttr* a = pQPAttrs; a->name; ++a)
        if (a->classMask & bit) names.push_back(a->name);
    names.push_back(nullptr);
    return names;
}

bool ClassDefined(DirRequest* request, const char* name, RESULT& rc)
{
    int defined = 0;
    rc = DirLDAPCheckClass(request, name, 0, 0, nullptr, nullptr, nullptr, nullptr, &defined, nullptr);
    return rc == 0 && defined;
}

// Every optional attribute of the class's bit: missing ones set *needed; a mandatory one is reported.
RESULT CheckOptional(DirConnection* conn, const char* className, uint32_t bit, int* needed)
{
    for (const QPAttr* a = pQPAttrs; a->name; ++a) {
        if (!(a->classMask & bit)) continue;
        int present = 0, optional = 0;
        RESULT rc = DirLDAPClassHasAttribute(conn->request, className, a->name, &present, &optional);
        if (rc != 0) return rc;
        if (!present) *needed = 1;
        else if (!optional && (rc = Report(conn, DIR_CB_OPTIONAL_IS_MANDATORY, 0, a->name, className)) != 0)
            return rc;
    }
    return 0;
}

}  // namespace

RESULT CheckSchema(DirConnection* conn, int* needed)
{
    if (!needed) return kMissingArgument;
    RESULT rc = Usable(conn);
    if (rc != 0) return rc;
    *needed = 0;
    DirRequest* request = conn->request;
    for (const QPAttr* a = pQPAttrs; a->name; ++a) {
        int defined = 0, matches = 0;
        if ((rc = DirLDAPCheckAttribute(request, a->name, a->syntax, a->singleValued, &defined, &matches)) != 0)
            return rc;
        if (!defined) *needed = 1;
        else if (!matches && (rc = Report(conn, DIR_CB_ATTRIBUTE_WRONG, 0, a->name, nullptr)) != 0) return rc;
    }
    for (const QPClass* c = pQPClasses; c->name; ++c) {
        int defined = 0, matches = 0;
        if ((rc = DirLDAPCheckClass(request, c->name, c->container, c->effective, c->superClass, c->containment,
                                    c->naming, c->mandatory, &defined, &matches)) != 0)
            return rc;
        if (!defined) {
            *needed = 1;
            continue;
        }
        if (!matches && (rc = Report(conn, DIR_CB_CLASS_WRONG, 0, c->name, nullptr)) != 0) return rc;
        if ((rc = CheckOptional(conn, c->name, c->classBit, needed)) != 0) return rc;
    }
    // Existing classes this directory server does not have receive nothing and need no extension (see
    // ExtendSchema).
    for (const QPClass* c = pQPOtherClasses; c->name; ++c) {
        if (!ClassDefined(request, c->name, rc)) {
            if (rc != 0) return rc;
            continue;
        }
        if ((rc = CheckOptional(conn, c->name, c->classBit, needed)) != 0) return rc;
    }
    return 0;
}

RESULT ExtendSchema(DirConnection* conn)
{
    RESULT rc = Usable(conn);
    if (rc != 0) return rc;
    DirRequest* request = conn->request;
    if ((rc = DirLDAPSchemaBegin(request, DIRLDAP_BATCH_SAVE_EACH | DIRLDAP_BATCH_DETECT)) != 0) return rc;
    struct EndBatch {
        DirRequest* request;
        ~EndBatch() { DirLDAPSchemaEnd(request); }
    } end{request};

    for (const QPAttr* a = pQPAttrs; a->name && rc == 0; ++a) {
        int defined = 0, matches = 0;
        rc = DirLDAPCheckAttribute(request, a->name, a->syntax, a->singleValued, &defined, &matches);
        if (rc == 0 && !defined)
            if (RESULT code = DirLDAPDefineAttribute(request, a->name, a->syntax, a->singleValued, a->syncImmediate,
                                                     a->description, a->oid))
                rc = Report(conn, DIR_CB_ATTRIBUTE_NOT_DEFINED, code, a->name, nullptr);
    }
    // Classes in table order, so a superclass is there before the classes built on it.
    for (const QPClass* c = pQPClasses; c->name && rc == 0; ++c) {
        if (ClassDefined(request, c->name, rc) || rc != 0) continue;
        const std::vector<const char*> optional = Optional(c->classBit);
        if (RESULT code = DirLDAPDefineClass(request, c->name, c->container, c->effective, c->superClass,
                                             c->containment, c->naming, c->mandatory, optional.data(),
                                             c->description, c->oid))
            rc = Report(conn, DIR_CB_CLASS_NOT_DEFINED, code, c->name, nullptr);
    }
    // Optional attributes missing on our classes (defined earlier) and on the existing classes the server has.
    // An existing class the server lacks gets nothing: each of its attributes is reported as not added (one
    // of ours that could not be defined was reported already).
    for (const QPClass* tables[] = {pQPClasses, pQPOtherClasses}; const QPClass* table : tables) {
        for (const QPClass* c = table; c->name && rc == 0; ++c) {
            const bool defined = ClassDefined(request, c->name, rc);
            if (rc != 0 || (!defined && table == pQPClasses)) continue;
            for (const QPAttr* a = pQPAttrs; a->name && rc == 0; ++a) {
                if (!(a->classMask & c->classBit)) continue;
                if (!defined) {
                    rc = Report(conn, DIR_CB_OPTIONAL_NOT_ADDED, DIRLDAP_ERR_NAME, a->name, c->name);
                    continue;
                }
                int present = 0;
                rc = DirLDAPClassHasAttribute(request, c->name, a->name, &present, nullptr);
                if (rc == 0 && !present)
                    if (RESULT code = DirLDAPAddOptionalAttribute(request, a->name, c->name))
                        rc = Report(conn, DIR_CB_OPTIONAL_NOT_ADDED, code, a->name, c->name);
            }
        }
    }
    return rc;
}
