// The routines of whole schema tables (see directory_schema.h): the single-step front routines run over an
// application's tables of attribute types and classes, with the stop rule and the callback's reports.
#include <optional>
#include <set>
#include <vector>

#include "server/directory/dir_backend.h"
#include "server/directory/dir_pool_internal.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_schema.h"
#include "server/directory/ldap_schema.h"

namespace {

using Attr = DirSchemaAttrRecord;
using Class = DirSchemaClassRecord;

// The rows of a table up to its record with a null name; a null table has none.
template <typename Record>
std::vector<const Record*> Rows(const Record* table)
{
    std::vector<const Record*> rows;
    for (; table && table->name; ++table) rows.push_back(table);
    return rows;
}

bool Belongs(const Attr& attribute, const Class& c) { return (attribute.classMask & c.classBit) != 0; }

// The attributes of the class's bit as a null-ended list.
std::vector<const char*> OptionalOf(const Attr* attributes, const Class& c)
{
    std::vector<const char*> names;
    for (const Attr* a : Rows(attributes))
        if (Belongs(*a, c)) names.push_back(a->name);
    names.push_back(nullptr);
    return names;
}

// A step's answer: nothing to go on, or the result that ends the routine.
using Stop = std::optional<RESULT>;

// Runs `step` on each class and each attribute of its bit: the classes with the attribute table, the
// existing classes with it, then the classes with the second attribute table; classes in `passedOver`
// are left out. Ends at the first step that stops.
template <typename Step>
Stop EachOptional(const Attr* attributes, const Attr* secondAttributes, const Class* classes,
                  const Class* existingClasses, const std::set<const Class*>& passedOver, Step&& step)
{
    struct Pass {
        const Class* classes;
        const Attr* attributes;
    };
    for (const Pass pass : {Pass{classes, attributes}, Pass{existingClasses, attributes},
                            Pass{classes, secondAttributes}}) {
        for (const Class* c : Rows(pass.classes)) {
            if (passedOver.contains(c)) continue;
            for (const Attr* a : Rows(pass.attributes))
                if (Belongs(*a, *c))
                    if (Stop stop = step(*c, *a)) return stop;
        }
    }
    return std::nullopt;
}

// One run of a table routine: reports a step's problem to the handle's callback and tells whether the
// work goes on (the callback answered 0 and the caller asked to go on).
class Reporter {
  public:
    Reporter(DirConnection* conn, int continueOnError) : conn_(conn), continueOnError_(continueOnError != 0) {}

    bool GoesOn(uint16_t code, RESULT error, const char* attribute, const char* className) const
    {
        DirSchemaReport report{error, attribute, className};
        return DirCallApp(conn_->dir, code, &report) == 0 && continueOnError_;
    }

  private:
    DirConnection* conn_;
    bool continueOnError_;
};

// Over LDAP one batch keeps the fetched schema between the steps and saves each change at once; it ends
// with the routine, whatever happened.
class SchemaBatch {
  public:
    explicit SchemaBatch(DirConnection* conn)
        : request_(conn->dir->type == DIR_BACKEND_LDAP ? conn->request : nullptr)
    {
    }
    SchemaBatch(const SchemaBatch&) = delete;
    SchemaBatch& operator=(const SchemaBatch&) = delete;
    ~SchemaBatch()
    {
        if (request_) DirLDAPSchemaEnd(request_);
    }
    RESULT Begin() const { return request_ ? DirLDAPSchemaBegin(request_, DIRLDAP_BATCH_SAVE_EACH) : 0; }

  private:
    DirRequest* request_;
};

// The arguments every table routine needs; *work false (with 0) when the back-end has no schema operations.
RESULT Usable(DirConnection* conn, bool argumentsGiven, bool* work)
{
    RESULT rc = 0;
    *work = DirSchemaOperations(conn, &rc) != nullptr;
    if (rc != 0) return rc;
    return argumentsGiven ? 0 : DIR_ERR_MISSING_ARGUMENT;
}

bool ClassExists(DirConnection* conn, const Class& c, RESULT* rc)
{
    int exists = 0;
    *rc = DirSchemaCheckClass(conn, c.name, 0, 0, nullptr, nullptr, nullptr, nullptr, &exists, nullptr);
    return *rc == 0 && exists;
}

// Classes in table order, so that a superclass is there before the classes built on it. A new class
// takes the attributes of its bit as optional ones with its definition. Classes that could not be defined
// go into `undefined`.
Stop DefineClasses(DirConnection* conn, const Reporter& reporter, const Attr* attributes, const Class* classes,
                   std::set<const Class*>& undefined)
{
    for (const Class* c : Rows(classes)) {
        if (!c->superClass) continue;
        RESULT step = 0;
        if (!ClassExists(conn, *c, &step) && step == 0) {
            const std::vector<const char*> optional = OptionalOf(attributes, *c);
            step = DirSchemaDefineClass(conn, c->name, static_cast<int>(c->container),
                                        static_cast<int>(c->effective), c->superClass, c->containment, c->naming,
                                        c->mandatory, optional.data(), c->description, c->oid, c->guid);
        }
        if (step == 0) continue;
        undefined.insert(c);
        if (!reporter.GoesOn(DIR_CB_CLASS_NOT_DEFINED, step, nullptr, c->name)) return Stop(step);
    }
    return std::nullopt;
}

}  // namespace

RESULT DirSchemaExtend(DirConnection* conn, const DirSchemaAttrRecord* attributes,
                       const DirSchemaAttrRecord* secondAttributes, const DirSchemaClassRecord* classes,
                       const DirSchemaClassRecord* existingClasses, int continueOnError)
{
    bool work = false;
    RESULT rc = Usable(conn, attributes != nullptr, &work);
    if (rc != 0 || !work) return rc;
    if (conn->dir->type == DIR_BACKEND_LDAP) {
        int kind = 0;
        if ((rc = DirLDAPGetServerKind(conn->request, &kind)) != 0) return rc;
        if (kind == DIRLDAP_SERVER_AD) return DIRLDAP_ERR_SERVER_KIND;
    }
    const SchemaBatch batch(conn);
    if ((rc = batch.Begin()) != 0) return rc;
    const Reporter reporter(conn, continueOnError);

    for (const Attr* a : Rows(attributes)) {
        int exists = 0;
        RESULT step = DirSchemaCheckAttribute(conn, a->name, a->syntax, static_cast<int>(a->singleValued), &exists,
                                              nullptr);
        if (step == 0 && !exists)
            step = DirSchemaDefineAttribute(conn, a->name, a->syntax, static_cast<int>(a->singleValued),
                                            static_cast<int>(a->syncImmediate), a->description, a->oid, a->guid);
        if (step != 0 && !reporter.GoesOn(DIR_CB_ATTRIBUTE_NOT_DEFINED, step, a->name, nullptr)) return step;
    }
    std::set<const Class*> undefined;
    if (Stop stop = DefineClasses(conn, reporter, attributes, classes, undefined)) return *stop;
    // A class that could not be defined was reported once; its optional attributes are not reported again.
    return EachOptional(attributes, secondAttributes, classes, existingClasses, undefined,
                        [&](const Class& c, const Attr& a) -> Stop {
                            int present = 0;
                            RESULT step = DirSchemaClassHasAttribute(conn, c.name, a.name, &present, nullptr);
                            if (step == 0 && !present) step = DirSchemaAddClassAttribute(conn, a.name, c.name);
                            if (step != 0 && !reporter.GoesOn(DIR_CB_OPTIONAL_NOT_ADDED, step, a.name, c.name))
                                return step;
                            return std::nullopt;
                        })
        .value_or(0);
}

RESULT DirSchemaDefineClasses(DirConnection* conn, const DirSchemaAttrRecord* attributes,
                              const DirSchemaClassRecord* classes, int continueOnError)
{
    bool work = false;
    RESULT rc = Usable(conn, attributes != nullptr && classes != nullptr, &work);
    if (rc != 0 || !work) return rc;
    const SchemaBatch batch(conn);
    if ((rc = batch.Begin()) != 0) return rc;
    std::set<const Class*> undefined;
    return DefineClasses(conn, Reporter(conn, continueOnError), attributes, classes, undefined).value_or(0);
}

RESULT DirSchemaRemove(DirConnection* conn, const DirSchemaAttrRecord* attributes, const DirSchemaClassRecord* classes,
                       const DirSchemaClassRecord* existingClasses, int continueOnError)
{
    bool work = false;
    RESULT rc = Usable(conn, attributes != nullptr, &work);
    if (rc != 0 || !work) return rc;
    const SchemaBatch batch(conn);
    if ((rc = batch.Begin()) != 0) return rc;
    const Reporter reporter(conn, continueOnError);

    // Classes last defined first, so a subclass goes before its superclass.
    const std::vector<const Class*> ours = Rows(classes);
    for (auto c = ours.rbegin(); c != ours.rend(); ++c) {
        const RESULT step = DirSchemaRemoveClass(conn, (*c)->name);
        if (step != 0 && !reporter.GoesOn(DIR_CB_CLASS_NOT_REMOVED, step, nullptr, (*c)->name)) return step;
    }
    for (const Class* c : Rows(existingClasses)) {
        for (const Attr* a : Rows(attributes)) {
            if (!Belongs(*a, *c)) continue;
            const RESULT step = DirSchemaRemoveClassAttribute(conn, a->name, c->name);
            if (step != 0 && !reporter.GoesOn(DIR_CB_OPTIONAL_NOT_REMOVED, step, a->name, c->name)) return step;
        }
    }
    for (const Attr* a : Rows(attributes)) {
        const RESULT step = DirSchemaRemoveAttribute(conn, a->name);
        if (step != 0 && !reporter.GoesOn(DIR_CB_ATTRIBUTE_NOT_REMOVED, step, a->name, nullptr)) return step;
    }
    return 0;
}

RESULT DirSchemaCheck(DirConnection* conn, const DirSchemaAttrRecord* attributes,
                      const DirSchemaAttrRecord* secondAttributes, const DirSchemaClassRecord* classes,
                      const DirSchemaClassRecord* existingClasses, int compare, int continueOnError, int* needed)
{
    if (needed) *needed = 0;
    bool work = false;
    RESULT rc = Usable(conn, attributes && needed, &work);
    if (rc != 0 || !work) return rc;
    const SchemaBatch batch(conn);
    if ((rc = batch.Begin()) != 0) return rc;
    const Reporter reporter(conn, continueOnError);

    for (const Attr* a : Rows(attributes)) {
        int exists = 0, matches = 0;
        if ((rc = DirSchemaCheckAttribute(conn, a->name, a->syntax, static_cast<int>(a->singleValued), &exists,
                                          compare ? &matches : nullptr)) != 0)
            return rc;
        if (!exists) {
            *needed = 1;
            if (!reporter.GoesOn(DIR_CB_ATTRIBUTE_MISSING, 0, a->name, nullptr)) return DIR_ERR_CHECK_ATTRIBUTE;
        } else if (compare && !matches && !reporter.GoesOn(DIR_CB_ATTRIBUTE_WRONG, 0, a->name, nullptr)) {
            return DIR_ERR_CHECK_DIFFERENT;
        }
    }
    // A missing class of ours needs its definition, which brings its optional attributes; an existing class
    // the directory does not have gets nothing. Neither has optional attributes to check.
    std::set<const Class*> absent;
    for (const Class* c : Rows(classes)) {
        const bool comparing = compare && c->superClass;
        int exists = 0, matches = 0;
        if ((rc = DirSchemaCheckClass(conn, c->name, static_cast<int>(c->container), static_cast<int>(c->effective),
                                      c->superClass, c->containment, c->naming, c->mandatory, &exists,
                                      comparing ? &matches : nullptr)) != 0)
            return rc;
        if (!exists) {
            *needed = 1;
            absent.insert(c);
            if (!reporter.GoesOn(DIR_CB_CLASS_MISSING, 0, nullptr, c->name)) return DIR_ERR_CHECK_CLASS;
        } else if (comparing && !matches && !reporter.GoesOn(DIR_CB_CLASS_WRONG, 0, nullptr, c->name)) {
            return DIR_ERR_CHECK_DIFFERENT;
        }
    }
    for (const Class* c : Rows(existingClasses)) {
        if (!ClassExists(conn, *c, &rc)) absent.insert(c);
        if (rc != 0) return rc;
    }
    return EachOptional(attributes, secondAttributes, classes, existingClasses, absent,
                        [&](const Class& c, const Attr& a) -> Stop {
                            int present = 0, optional = 0;
                            const RESULT read = DirSchemaClassHasAttribute(conn, c.name, a.name, &present, &optional);
                            if (read != 0) return read;
                            if (!present) {
                                *needed = 1;
                                if (!reporter.GoesOn(DIR_CB_OPTIONAL_MISSING, 0, a.name, c.name)) return 0;
                            } else if (compare && !optional &&
                                       !reporter.GoesOn(DIR_CB_OPTIONAL_IS_MANDATORY, 0, a.name, c.name)) {
                                return DIR_ERR_CHECK_DIFFERENT;  // a definition that differs, not a success
                            }
                            return std::nullopt;
                        })
        .value_or(0);
}
