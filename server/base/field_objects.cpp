// Object lists: the entries of directory searches, each a class, a name and the entry's field array.
#include "server/base/field_allocator.h"
#include "server/base/field_internal.h"

using namespace fields_internal;

// Builds and frees lists of objects, each entry holding its own copies of class and name plus a
// field array taken over from the caller. A null class marks the end of a list, so every real
// entry must have one, while the name may be null. FreeObjects releases all three parts of each
// entry and then the vector.
RESULT F_AddObject(FIELD_OBJECT** list, const char* objectClass, const char* objectName, FIELD* fields)
{
    if (list == nullptr || objectClass == nullptr) return FLD_ERR_BAD_CALL;
    MemOwned<char> classCopy(CopyTag(objectClass));
    if (!classCopy) return FLD_ERR_NO_MEMORY;
    MemOwned<char> nameCopy(objectName != nullptr ? CopyTag(objectName) : nullptr);
    if (objectName != nullptr && !nameCopy) return FLD_ERR_NO_MEMORY;
    size_t position = 0;
    // Both texts are copied before a slot is reserved, so running out of memory there leaves the
    // list unchanged.
    if (const RESULT rc = ReserveEntry(list, FLD_ERR_TOO_MANY_RECORDS, &position); rc != QP_OK) return rc;
    FIELD_OBJECT* entries = *list;
    entries[position].objectClass = classCopy.release();
    entries[position].objectName = nameCopy.release();
    // Stored without copying: after success the list frees these fields, after an error the caller
    // still owns them.
    entries[position].fields = fields;
    entries[position + 1].objectClass = nullptr;
    entries[position + 1].objectName = nullptr;
    entries[position + 1].fields = nullptr;
    return QP_OK;
}

RESULT FreeObjects(FIELD_OBJECT** list)
{
    if (list == nullptr || *list == nullptr) return QP_OK;
    for (FIELD_OBJECT* entry = *list; entry->objectClass != nullptr; ++entry) {
        FreeFields(&entry->fields);
        MemFree_t(&entry->objectName);
        MemFree_t(&entry->objectClass);
    }
    FreeVector(*list);
    *list = nullptr;
    return QP_OK;
}

uint16_t CountObjects(const FIELD_OBJECT* list)
{
    return static_cast<uint16_t>(CountEntries(list));
}
