// Schema definitions of the direct-access back-end: attribute types and classes defined and removed,
// optional attributes of a class added and removed, and checks of what the directory has against what
// the system needs. No name is resolved: the SDK works on the schema of the session's server.
#include <strings.h>

#include <deque>
#include <string>
#include <vector>

#include "server/directory/arx_backend.h"
#include "server/directory/dir_result_codes.h"

namespace {

// Texts in UTF-16 and the null-ended lists the SDK takes, kept alive for one call.
class WideLists {
  public:
    // Each converted text is stored in texts_ and the pointer returned leads into that stored
    // copy, so it stays valid until this object goes away. Keep the WideLists object alive until
    // the SDK call has returned.
    const ZRK_UNIT* Text(const char* text)
    {
        texts_.push_back(DirZRKWide(text));
        return DirZRKUnits(texts_.back());
    }
    // A null list stays null, whereas a list without names becomes one that holds just the null
    // end. The SDK is thus told the difference between "not given" and "given but empty".
    const ZRK_UNIT* const* List(const char* const* names)
    {
        if (!names) return nullptr;
        // The reference survives the calls of Text below because they grow texts_ and not lists_.
        // The vector itself may move its buffer while it grows, so data() is taken after the null
        // end has been added.
        std::vector<const ZRK_UNIT*>& list = lists_.emplace_back();
        for (; *names; ++names) list.push_back(Text(*names));
        list.push_back(nullptr);
        return list.data();
    }
    const ZRK_UNIT* const* One(const char* name)
    {
        // This array lives on the stack and is read just while List runs; what is returned points
        // into lists_.
        const char* list[] = {name, nullptr};
        return name ? List(list) : nullptr;
    }

  private:
    // A deque leaves its elements in place when one is added at the end. A vector would move the
    // strings as it grew, and pointers handed out earlier would dangle.
    std::deque<std::u16string> texts_;
    std::deque<std::vector<const ZRK_UNIT*>> lists_;
};

// Runs one SDK call on the session's context; `refused` when its status is not 0.
template <typename Call>
RESULT Run(DirRequest* request, RESULT refused, Call&& call)
{
    // Without a usable session the code from DirZRKSessionOf is returned, the SDK is not called
    // and lastStatus keeps its former value.
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    // The raw SDK status is kept in the session before it is reduced to one general code, so
    // DirZRKLastStatus can still tell the cause.
    session->lastStatus = call(session->library->api, session->context);
    return session->lastStatus != 0 ? refused : 0;
}

// Letter case is ignored, and a null b equals nothing.
bool Same(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }

bool Contains(const std::vector<std::string>& list, const char* name)
{
    for (const std::string& entry : list)
        if (Same(entry, name)) return true;
    return false;
}

// A class definition as the SDK hands it out, in UTF-8.
struct ClassDefinition {
    // DirZRKClassDefCB fills these fields; until it has run, the name is empty and the flags are
    // 0.
    std::string name;
    uint32_t flags = 0;
    std::vector<std::string> superClasses, containment, naming, mandatory, optional;
};

// A null list and an empty one both give an empty vector, so the checks below need no null test.
std::vector<std::string> Narrow(const ZRK_UNIT* const* list)
{
    std::vector<std::string> out;
    for (; list && *list; ++list) out.push_back(DirZRKNarrow(*list));
    return out;
}

ZRK_STATUS DirZRKClassDefCB(void* data, const ZRKClassDef* definition)
{
    // An exception must not travel through the SDK's own frames, so running out of memory is
    // turned into a callback status here.
    try {
        auto* out = static_cast<ClassDefinition*>(data);
        out->name = DirZRKNarrow(definition->name);
        out->flags = definition->flags;
        out->superClasses = Narrow(definition->superClasses);
        out->containment = Narrow(definition->containment);
        out->naming = Narrow(definition->naming);
        out->mandatory = Narrow(definition->mandatory);
        out->optional = Narrow(definition->optional);
        return ZRK_OK;
    } catch (const std::bad_alloc&) {
        return ZRK_NO_MEMORY_CB;
    }
}

// Reads a class's definition: 0 with *defined set (0 when the class does not exist), or 0xAE10.
RESULT ReadClass(DirRequest* request, const char* className, ClassDefinition* definition, int* defined)
{
    *defined = 0;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    const std::u16string name = DirZRKWide(className);
    // The callback fills the definition during this call. If it was not run, the name is still
    // empty and does not equal a non-empty className, so the class counts as not defined.
    session->lastStatus =
        session->library->api.ZRKReadClassDefToCB(session->context, DirZRKUnits(name), DirZRKClassDefCB, definition);
    // A missing class is an answer and not a failure: the result is 0 and *defined stays 0.
    if (session->lastStatus == ZRK_NO_SUCH_CLASS) return 0;
    if (session->lastStatus != 0) return DIRZRK_ERR_READ;
    *defined = Same(definition->name, className) ? 1 : 0;
    return 0;
}

}  // namespace

RESULT DirZRKDefineAttribute(DirRequest* request, const char* name, uint32_t syntax, int singleValued,
                             int syncImmediate, const char* oid)
{
    if (!name) return DIRZRK_ERR_ARGUMENT;
    // Just these two syntaxes can be created here. Any other number is turned away before the
    // session is looked at, with the code that a request without a library also gets.
    if (syntax != ZRK_SYNTAX_DN && syntax != ZRK_SYNTAX_CI_STRING) return DIRZRK_ERR_NO_LIBRARY;
    const std::string oidText = oid ? oid : "";
    // The length counts the closing null: an oid of "1.2.3" has 5 characters and gives 6. The info
    // points into oidText, which therefore has to outlive the call below.
    const ZRKAttrInfo info{(singleValued ? ZRK_ATTR_SINGLE_VALUED : 0u) | (syncImmediate ? ZRK_ATTR_SYNC_IMMEDIATE : 0u),
                           syntax, 0, 0, oid ? static_cast<uint32_t>(oidText.size() + 1) : 0u,
                           oid ? oidText.c_str() : nullptr};
    const std::u16string wide = DirZRKWide(name);
    return Run(request, DIRZRK_ERR_CREATE, [&](const DirZRKApi& api, ZRK_CONTEXT context) {
        return api.ZRKDefineAttribute(context, DirZRKUnits(wide), &info);
    });
}

RESULT DirZRKDeleteAttribute(DirRequest* request, const char* name)
{
    if (!name) return DIRZRK_ERR_ARGUMENT;
    const std::u16string wide = DirZRKWide(name);
    // The three removals in this file share this refusal code, so the difference between a missing
    // definition and one still in use has to be read from the session's last status.
    return Run(request, DIR_ERR_DELETE, [&](const DirZRKApi& api, ZRK_CONTEXT context) {
        return api.ZRKRemoveAttributeDefinition(context, DirZRKUnits(wide));
    });
}

RESULT DirZRKDefineClass(DirRequest* request, const char* className, int container, int effective,
                         const char* superClass, const char* const* containment, const char* naming,
                         const char* const* mandatory, const char* const* optional, const char* oid)
{
    if (!className) return DIRZRK_ERR_ARGUMENT;
    // The info below holds pointers into this object for each list and name, so it is declared
    // first and lives until Run has returned.
    WideLists lists;
    const std::string oidText = oid ? oid : "";
    const ZRKClassInfo info{(container ? ZRK_CLASS_CONTAINER : 0u) | (effective ? ZRK_CLASS_EFFECTIVE : 0u),
                            oid ? static_cast<uint32_t>(oidText.size() + 1) : 0u,
                            oid ? oidText.c_str() : nullptr,
                            lists.One(superClass),
                            lists.List(containment),
                            lists.One(naming),
                            lists.List(mandatory),
                            lists.List(optional)};
    const ZRK_UNIT* name = lists.Text(className);
    return Run(request, DIRZRK_ERR_CREATE,
               [&](const DirZRKApi& api, ZRK_CONTEXT context) { return api.ZRKDefineClass(context, name, &info); });
}

RESULT DirZRKAddOptionalAttribute(DirRequest* request, const char* attribute, const char* className)
{
    if (!attribute || !className) return DIRZRK_ERR_ARGUMENT;
    WideLists lists;
    const ZRK_UNIT* const* names = lists.One(attribute);
    const ZRK_UNIT* name = lists.Text(className);
    return Run(request, DIR_ERR_ADD_OPTIONAL, [&](const DirZRKApi& api, ZRK_CONTEXT context) {
        return api.ZRKAddOptionalsToClass(context, name, names);
    });
}

RESULT DirZRKRemoveOptionalAttribute(DirRequest* request, const char* attribute, const char* className)
{
    if (!attribute || !className) return DIRZRK_ERR_ARGUMENT;
    WideLists lists;
    // The attribute goes into the last of the four change lists and the other three are passed as
    // null. The change is made through the general class modification call and not through a
    // counterpart of ZRKAddOptionalsToClass.
    const ZRKClassChanges changes{nullptr, nullptr, nullptr, lists.One(attribute)};
    const ZRK_UNIT* name = lists.Text(className);
    return Run(request, DIR_ERR_DELETE, [&](const DirZRKApi& api, ZRK_CONTEXT context) {
        return api.ZRKModifyClassDefinition(context, name, &changes);
    });
}

RESULT DirZRKDeleteClass(DirRequest* request, const char* className)
{
    if (!className) return DIRZRK_ERR_ARGUMENT;
    const std::u16string wide = DirZRKWide(className);
    return Run(request, DIR_ERR_DELETE, [&](const DirZRKApi& api, ZRK_CONTEXT context) {
        return api.ZRKRemoveClass(context, DirZRKUnits(wide));
    });
}

RESULT DirZRKCheckAttribute(DirRequest* request, const char* name, uint32_t syntax, int singleValued, int* defined,
                            int* matches)
{
    if (!name || !defined) return DIRZRK_ERR_ARGUMENT;
    *defined = 0;
    // Both results are cleared before the session is looked up, so a caller that gets an error
    // code finds 0 in them and no leftover.
    if (matches) *matches = 0;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    const std::u16string wide = DirZRKWide(name);
    uint32_t sdkSyntax = 0, flags = 0;
    session->lastStatus = session->library->api.ZRKReadAttrDef(session->context, DirZRKUnits(wide), &sdkSyntax, &flags);
    // An unknown attribute is reported as not defined with result 0; lastStatus still holds the
    // SDK's status.
    if (session->lastStatus == ZRK_NO_SUCH_ATTRIBUTE) return 0;
    if (session->lastStatus != 0) return DIRZRK_ERR_READ;
    *defined = 1;
    // SDK numbers 1 to 27 are taken over as they are, 29 becomes 28 and the rest become 0. An
    // attribute with SDK syntax 28 or 30 thus gives 0 and matches no nonzero syntax.
    const uint32_t number = sdkSyntax >= 1 && sdkSyntax <= 27 ? sdkSyntax : sdkSyntax == 29 ? 28 : 0;
    const bool single = (flags & ZRK_ATTR_SINGLE_VALUED) != 0;
    if (matches) *matches = number == syntax && single == (singleValued != 0) ? 1 : 0;
    return 0;
}

RESULT DirZRKCheckClass(DirRequest* request, const char* className, int container, int effective,
                        const char* superClass, const char* const* containment, const char* naming,
                        const char* const* mandatory, int* defined, int* matches)
{
    if (!className || !defined) return DIRZRK_ERR_ARGUMENT;
    if (matches) *matches = 0;
    ClassDefinition definition;
    const RESULT rc = ReadClass(request, className, &definition, defined);
    // With a null matches the caller asks just for existence, so the comparison is skipped.
    if (rc != 0 || !*defined || !matches) return rc;
    // The two flags are compared as yes or no, so a container argument of 5 counts like 1, and
    // other flag bits of the directory's class are ignored.
    bool ok = ((definition.flags & ZRK_CLASS_CONTAINER) != 0) == (container != 0) &&
              ((definition.flags & ZRK_CLASS_EFFECTIVE) != 0) == (effective != 0);
    // The first super class is the one compared. A null superClass is a demand too: the
    // directory's class must then have none.
    ok = ok && (superClass ? !definition.superClasses.empty() && Same(definition.superClasses.front(), superClass)
                           : definition.superClasses.empty());
    // A null naming is not checked, unlike a null superClass.
    if (ok && naming) ok = !definition.naming.empty() && Same(definition.naming.front(), naming);
    // Containment is checked one way: if A is wanted and the directory has A and B, the class
    // still matches.
    for (const char* const* c = containment; ok && c && *c; ++c) ok = Contains(definition.containment, *c);
    // Mandatory attributes must agree both ways. With A wanted and A and B in the directory the
    // second loop fails; with the sides exchanged the first one does. Order and duplicates do not
    // matter, and a null list skips the check.
    if (ok && mandatory) {
        std::vector<std::string> wanted;
        for (const char* const* m = mandatory; *m; ++m) wanted.emplace_back(*m);
        for (const std::string& w : wanted) ok = ok && Contains(definition.mandatory, w.c_str());
        for (const std::string& m : definition.mandatory) ok = ok && Contains(wanted, m.c_str());
    }
    *matches = ok ? 1 : 0;
    return 0;
}

RESULT DirZRKClassHasAttribute(DirRequest* request, const char* className, const char* attribute, int* present,
                               int* optional)
{
    if (!className || !attribute || !present) return DIRZRK_ERR_ARGUMENT;
    *present = 0;
    if (optional) *optional = 0;
    ClassDefinition definition;
    int defined = 0;
    const RESULT rc = ReadClass(request, className, &definition, &defined);
    // An unknown class gives 0 with *present 0, so the caller cannot tell it from a class that
    // lacks the attribute.
    if (rc != 0 || !defined) return rc;
    // The mandatory list is asked first, so an attribute found in both lists is reported as not
    // optional.
    if (Contains(definition.mandatory, attribute)) {
        *present = 1;
    } else if (Contains(definition.optional, attribute)) {
        *present = 1;
        if (optional) *optional = 1;
    }
    return 0;
}
