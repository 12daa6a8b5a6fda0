// The exported reads of a folder: its name, contents and kept values.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "engine/objects/item_record.h"
#include "engine/objects/list_records.h"
#include "engine/objects/qp_folders.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"
#include "server/base/field_owner.h"

using namespace qpenv;

namespace {

// Object IDs of the records of `kind` whose parent is `parent` (every folder for the root when
// `allFolders`), in list order.
uint32_t Children(MM_VOID folder, uint8_t kind, ItemView* view, std::vector<std::string>* ids)
{
    // The view stays with the caller, who needs view->user to turn an ID into an object.
    if (const uint32_t rc = QPViewItem(folder, kItemFolder, view)) return rc;
    UserLock lock(*view->user);
    if (lock.rc() != 0) return lock.rc();
    // The folder with object ID "0" lists every folder, nested ones too; its contacts must still
    // name "0" as their parent.
    const bool allFolders = kind == kItemFolder && view->objectId == "0";
    FIELD* list = qpfields::FindPresent(view->user->userData, "QP_A_FA_CONTACT_LIST");
    // No stored list means no children, not an error.
    if (list == nullptr || list->type != FT_FA) return 0;
    const char* tag = kind == kItemFolder ? "QP_A_FA_FOLDER" : "QP_A_FA_CONTACT";
    for (FIELD* entry = reinterpret_cast<FIELD*>(list->value); entry != nullptr && entry->tag != nullptr; ++entry) {
        // Only plain entries count as children; one whose method marks it otherwise is passed
        // over.
        if (entry->method != FM_PLAIN || entry->type != FT_FA || !IsField(entry, tag)) continue;
        if (!allFolders && QPEntryText(entry, "QP_A_SZ_PARENT_ID") != view->objectId) continue;
        // The IDs are copies, so they can be used after the user's lock ends.
        ids->push_back(QPEntryText(entry, "QP_A_SZ_OBJECT_ID"));
    }
    return 0;
}

// Collects the matching IDs and picks one by position, so an index holds only until the list
// changes; nothing ties it to an earlier count. On success *out carries a use that the caller must
// give back.
QPResultCode Child(MM_VOID folder, uint8_t kind, uint32_t index, MM_VOID* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    ItemView view;
    std::vector<std::string> ids;
    if (const uint32_t rc = Children(folder, kind, &view, &ids)) return rc;
    // With 2 children the valid indexes are 0 and 1.
    if (index >= ids.size()) return QP_ERR_NOT_FOUND;
    return QPUserFindObject(*view.user, kind, ids[index], out);
}

QPResultCode ChildCount(MM_VOID folder, uint8_t kind, uint32_t* count)
{
    if (count == nullptr) return QP_ERR_BAD_PARAMETER;
    *count = 0;
    ItemView view;
    std::vector<std::string> ids;
    if (const uint32_t rc = Children(folder, kind, &view, &ids)) return rc;
    *count = static_cast<uint32_t>(ids.size());
    return 0;
}

// A decimal field of the folder's record.
QPResultCode RecordNumber(MM_VOID folder, const char* tag, uint32_t* value)
{
    ItemView view;
    if (const uint32_t rc = QPViewItem(folder, kItemFolder, &view)) return rc;
    UserLock lock(*view.user);
    if (lock.rc() != 0) return lock.rc();
    FIELD* record = QPFindListRecord(*view.user, kItemFolder, view.objectId);
    if (record == nullptr) return QP_ERR_NOT_FOUND;
    const std::string text = QPEntryText(record, tag);
    // An absent field and an empty one look alike here, as QPEntryText returns an empty string for
    // both. *value is written only on success, so a caller that wants a default must set it
    // before.
    if (text.empty()) return QP_ERR_ATTRIBUTE_NOT_FOUND;
    *value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return 0;
}

}  // namespace

QPResultCode QPGetFolderName(QPFolderHandle folder, void* text, uint32_t size)
{
    if (text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    ApiTextClear(text, size);
    ItemView view;
    if (const uint32_t rc = QPViewItem(folder, kItemFolder, &view)) return rc;
    // The name comes from the object, not from the list record; for the root made by
    // QPUserBuildObjects it is the user's DN.
    return Utf8ToApiText(view.name, text, size);
}

QPResultCode QPIsFolderRoot(QPFolderHandle folder, uint32_t* root)
{
    if (root == nullptr) return QP_ERR_BAD_PARAMETER;
    ItemView view;
    // A failure here leaves *root as the caller had it.
    if (const uint32_t rc = QPViewItem(folder, kItemFolder, &view)) return rc;
    *root = view.objectId == "0" ? 1 : 0;
    return 0;
}

QPResultCode QPGetFolderContactsCount(QPFolderHandle folder, uint32_t, uint32_t* count)
{
    return ChildCount(folder, kItemContact, count);
}

QPResultCode QPGetFolderContact(QPFolderHandle folder, uint32_t index, QPContactHandle* contact)
{
    return Child(folder, kItemContact, index, contact);
}

QPResultCode QPGetSubFolderCount(QPFolderHandle folder, uint32_t* count)
{
    return ChildCount(folder, kItemFolder, count);
}

QPResultCode QPGetSubFolder(QPFolderHandle folder, uint32_t index, QPFolderHandle* sub)
{
    return Child(folder, kItemFolder, index, sub);
}

QPResultCode QPGetFolderSequence(QPFolderHandle folder, int32_t* sequence)
{
    if (sequence == nullptr) return QP_ERR_BAD_PARAMETER;
    *sequence = -1;
    // Read into a local first, so that *sequence keeps -1 when the record or its number is
    // missing.
    uint32_t value = 0;
    if (const uint32_t rc = RecordNumber(folder, "QP_A_SZ_SEQUENCE_NUMBER", &value)) return rc;
    *sequence = static_cast<int32_t>(value);
    return 0;
}

QPResultCode QPGetFolderStatus(QPFolderHandle folder, uint32_t* status)
{
    if (status == nullptr) return QP_ERR_BAD_PARAMETER;
    // On failure *status is left as it was; there is no default as in QPGetFolderSequence.
    return RecordNumber(folder, "QP_A_SZ_STATUS", status);
}
