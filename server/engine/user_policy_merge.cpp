// Merging the default policy, the user's policy and the user's own attributes into effective settings.
#include <array>
#include <cstring>
#include <string>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/directory/directory_operations.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/user_policy.h"

using engine_fields::FieldArray;

namespace {

// Builds the effective settings in one array, M, by laying three levels over each other: a copy of
// the default policy, the policy the user's entry names, and the user's own attributes. A later
// level replaces an earlier value unless that field is locked, and a level's lock list is applied
// after its values, so it can set a field and lock it against the levels that follow. The privacy
// group does not mix between levels, and administrator lists are instead gathered from all of
// them. UserMergePolicy runs the levels in order, then removes internal fields, rebuilds the lock
// list and converts the stored lists.
constexpr std::array<const char*, 5> kPrivacyGroup = {ATTR_BLOCKING, ATTR_BLOCKING_DENY_LIST,
                                                      ATTR_BLOCKING_ALLOW_LIST, ATTR_BLOCKING_DENY_EXT_LIST,
                                                      ATTR_BLOCKING_ALLOW_EXT_LIST};
// The position here is also the index into the four collections, so the order and the number must
// match wherever those arrays are declared.
constexpr std::array<const char*, 4> kAdminLists = {ATTR_BLOCKING_ADMIN_ALLOW_LIST, ATTR_BLOCKING_ADMIN_ALLOW_EXT_LIST,
                                                    ATTR_BLOCKING_ADMIN_DENY_LIST, ATTR_BLOCKING_ADMIN_DENY_EXT_LIST};

bool IsLocked(const FIELD& field) { return (field.flags & QP_FIELD_LOCKED) != 0; }

// Gives the position that indexes PrivacyMarks, or -1 for a tag outside the group.
// ATTR_BLOCKING_DENY_LIST gives 1, in any letter case.
int PrivacyIndex(const char* tag)
{
    for (size_t i = 0; i < kPrivacyGroup.size(); ++i)
        if (engine_fields::EqualsNoCase(tag, kPrivacyGroup[i])) return static_cast<int>(i);
    return -1;
}

// What one level did to the privacy group.
struct PrivacyMarks {
    // Indexed like kPrivacyGroup: set means that the level supplied the member, locked that the
    // level locked it. A level can do one without the other.
    std::array<bool, 5> set{};
    std::array<bool, 5> locked{};
    bool touches() const
    {
        for (size_t i = 0; i < set.size(); ++i)
            if (set[i] || locked[i]) return true;
        return false;
    }
    // One locked member is enough for SettlePrivacyGroup to lock the whole group.
    bool lockedAny() const
    {
        for (bool l : locked)
            if (l) return true;
        return false;
    }
};

// Adds an empty multi-valued field (no value) with the given flags.
RESULT AddEmptyMulti(FIELD** array, const char* tag, uint8_t flags)
{
    // The field keeps a name in M without a value; with the lock bit it stops later levels from
    // supplying one.
    return AddField(array, tag, 0, FM_PLAIN, flags, 0, FT_MULTI);
}

// Moves the level's administrator lists into the collections and blanks the level's fields.
RESULT CollectAdminLists(FIELD* level, std::array<FieldArray, 4>& collections)
{
    for (size_t i = 0; i < kAdminLists.size(); ++i) {
        FIELD* field = engine_fields::FindPresent(level, kAdminLists[i]);
        if (field == nullptr) continue;
        RESULT rc = 0;
        engine_fields::ForEachValue(field, [&](FIELD& value) {
            // The value pointer is moved, not copied, and the source is zeroed only on success, so
            // exactly one array owns it at any time. Flags are passed as 0, so a lock on the list
            // is not carried over.
            rc = AddField(collections[i].out(), kAdminLists[i], value.size, FM_PLAIN, 0, value.value, value.type);
            if (rc == 0) value.value = 0;  // moved into the collection
            return rc != 0;
        });
        if (rc != 0) return rc;
        // Blanked so that the merge does not also bring the list into M as an ordinary setting.
        if (rc = BlankField(field); rc != 0) return rc;
    }
    return 0;
}

// Locks the names of `lockList` in M (adding a locked empty field for a name M lacks).
RESULT ApplyLocks(FIELD* lockList, FieldArray& merged, PrivacyMarks& marks)
{
    RESULT rc = 0;
    engine_fields::ForEachValue(lockList, [&](FIELD& value) {
        if (!engine_fields::IsTextField(value)) return false;
        const char* name = reinterpret_cast<const char*>(value.value);
        const int group = PrivacyIndex(name);
        if (FIELD* field = engine_fields::FindField(merged.get(), name); field != nullptr) {
            // An earlier level, or a repeated name in this list, has already locked the field. No
            // mark is made, so this level does not count as having touched the privacy group.
            if (IsLocked(*field)) return false;
            field->flags |= QP_FIELD_LOCKED;
        } else {
            // Locking a name that M lacks fixes it as empty: a later level finds the locked field
            // and skips its own value.
            if (rc = AddEmptyMulti(merged.out(), name, QP_FIELD_LOCKED); rc != 0) return true;
            if (group >= 0) marks.set[group] = true;
        }
        if (group >= 0) marks.locked[group] = true;
        return false;
    });
    return rc;
}

// Takes the privacy group as a whole from a level that touches it.
RESULT SettlePrivacyGroup(FieldArray& merged, const PrivacyMarks& marks)
{
    // A level that neither set nor locked a member leaves the group as the earlier levels made it.
    if (!marks.touches()) return 0;
    const uint8_t flags = marks.lockedAny() ? QP_FIELD_LOCKED : 0;
    // Members the level did not set are emptied, so values of different levels never combine. If
    // the default policy holds ATTR_BLOCKING and a deny list and the user sets only ATTR_BLOCKING,
    // the inherited deny list becomes empty. An inherited member that the level merely locked is
    // emptied as well. After a lock all five members exist and are locked, which keeps later
    // levels from touching the group.
    for (size_t i = 0; i < kPrivacyGroup.size(); ++i) {
        FIELD* field = engine_fields::FindField(merged.get(), kPrivacyGroup[i]);
        if (marks.set[i]) {
            if (field != nullptr && marks.lockedAny()) field->flags |= QP_FIELD_LOCKED;
            continue;
        }
        if (field == nullptr) {
            if (RESULT rc = AddEmptyMulti(merged.out(), kPrivacyGroup[i], flags); rc != 0) return rc;
            continue;
        }
        FreeFieldValue(field);
        field->method = FM_PLAIN;
        field->size = 0;
        field->type = FT_MULTI;
        field->flags = static_cast<uint8_t>((field->flags & ~QP_FIELD_LOCKED) | flags);
    }
    return 0;
}

// Level 1: the default policy is M itself.
RESULT MergeDefaultPolicy(FieldArray& merged, std::array<FieldArray, 4>& collections, bool* policySetsPrivacy)
{
    if (RESULT rc = CollectAdminLists(merged.get(), collections); rc != 0) return rc;
    PrivacyMarks marks;
    if (FIELD* lockList = engine_fields::FindPresent(merged.get(), ATTR_LOCKED_ATTR_LIST); lockList != nullptr) {
        FieldArray locks;
        // ApplyLocks may add fields to M while it walks the lock list, so it walks a copy held
        // outside M.
        if (RESULT rc = CopySingleField(ATTR_LOCKED_ATTR_LIST, merged.get(), locks.out()); rc != 0) return rc;
        if (RESULT rc = BlankField(engine_fields::FindPresent(merged.get(), ATTR_LOCKED_ATTR_LIST)); rc != 0)
            return rc;
        if (RESULT rc = ApplyLocks(locks.get(), merged, marks); rc != 0) return rc;
    }
    // The marks are taken afresh from M, because at this level the members already in M count as
    // set, whether or not the lock list named them.
    marks = {};
    for (size_t i = 0; i < kPrivacyGroup.size(); ++i) {
        FIELD* field = engine_fields::FindField(merged.get(), kPrivacyGroup[i]);
        if (field == nullptr) continue;
        // An unlocked member without a value counts as absent; keeping it would make the policy
        // appear to set privacy.
        if (field->value == 0 && !IsLocked(*field)) {
            RemoveField(field);
            continue;
        }
        marks.set[i] = true;
        marks.locked[i] = IsLocked(*field);
    }
    if (marks.touches()) *policySetsPrivacy = true;
    return SettlePrivacyGroup(merged, marks);
}

// Levels 2 (the user's policy) and 3 (the user's own attributes).
RESULT MergeLevel(FIELD* level, bool isUser, FieldArray& merged, std::array<FieldArray, 4>& collections,
                  bool* policySetsPrivacy)
{
    if (RESULT rc = CollectAdminLists(level, collections); rc != 0) return rc;
    if (isUser) {
        const std::pair<const char*, const char*> owned[] = {{ATTR_CONTACT_LIST, QP_A_B_NO_CONTACTS},
                                                             {ATTR_CUSTOM_STATUS_LIST, QP_A_B_NO_CUSTOMS}};
        for (const auto& [attribute, mark] : owned) {
            FIELD* policyValue = engine_fields::FindPresent(merged.get(), attribute);
            if (policyValue == nullptr) continue;
            // The mark says that the list in effect is not the user's own, because the policy's is
            // locked or the user has none. It must be decided before the loop below, which may
            // overwrite the policy's list with the user's.
            if (IsLocked(*policyValue) || engine_fields::FindPresent(level, attribute) == nullptr)
                if (RESULT rc = AddField(merged.out(), mark, 0, FM_PLAIN, 0, 1, FT_B); rc != 0) return rc;
        }
    }
    PrivacyMarks marks;
    for (FIELD* field = level; field != nullptr && field->tag != nullptr; ++field) {
        // Blanked fields, among them the collected administrator lists, are no settings, and the
        // lock list is left for ApplyLocks.
        if (!engine_fields::IsPresent(field) || IsField(field, FIELD_BLANK_TAG) ||
            IsField(field, ATTR_LOCKED_ATTR_LIST))
            continue;
        const int group = PrivacyIndex(field->tag);
        FIELD* target = engine_fields::FindField(merged.get(), field->tag);
        // Locks seen here come from earlier levels, since this level's own are applied after the
        // loop.
        if (target != nullptr && IsLocked(*target)) continue;
        if (target != nullptr) {
            FIELD copy{};
            // Copied before the old value is freed, so a failed copy leaves M's field intact. The
            // field's flags are not changed.
            if (RESULT rc = CopyFieldValue(field, &copy); rc != 0) return rc;
            FreeFieldValue(target);
            target->value = copy.value;
            target->size = copy.size;
            target->type = copy.type;
            target->method = FM_PLAIN;
        } else {
            if (RESULT rc = AddField(merged.out(), field->tag, field->size, FM_PLAIN, 0, field->value, field->type);
                rc != 0)
                return rc;
            // M owns the value now; zeroing it here keeps the level's array from freeing it a
            // second time.
            field->value = 0;  // moved into M
            field->method = FM_IGNORE;
        }
        if (group >= 0) marks.set[group] = true;
    }
    // Has to follow the loop, or a level's locks would shut out its own values. A user policy that
    // sets vqpArchive to "1" and locks it first stores "1"; a "0" among the user's own attributes
    // is then skipped.
    if (RESULT rc = ApplyLocks(engine_fields::FindPresent(level, ATTR_LOCKED_ATTR_LIST), merged, marks); rc != 0)
        return rc;
    // Only the two policy levels raise this flag, so that the user level can tell whether a policy
    // governs privacy.
    if (!isUser && marks.touches()) *policySetsPrivacy = true;
    if (RESULT rc = SettlePrivacyGroup(merged, marks); rc != 0) return rc;
    // Marks that the privacy settings in effect come from a policy and that the user's attributes
    // changed none of them.
    if (isUser && *policySetsPrivacy && !marks.touches())
        return AddField(merged.out(), QP_A_B_NO_PRIVACY, 0, FM_PLAIN, 0, 1, FT_B);
    return 0;
}

// The user's policy (level 2), read from the DN the user's attributes name; the field is blanked.
RESULT ReadUserPolicy(DirConnection* conn, FIELD* userAttributes, FieldArray* policy)
{
    FIELD* dn = engine_fields::FindPresent(userAttributes, ATTR_POLICY_DN);
    // Without a policy DN the policy array stays empty, and the caller skips the second level.
    if (dn == nullptr || !engine_fields::IsTextField(*dn)) return 0;
    FieldArray list;
    if (RESULT rc = BuildAttributeList(list.out(), TABLE_POLICY); rc != 0) return rc;
    FIELD_OBJECT* found = nullptr;
    RESULT rc = DirReadEntry(conn, reinterpret_cast<const char*>(dn->value), list.get(), &found);
    if (rc == 0 && found != nullptr) {
        *policy = FieldArray(found->fields);
        // The fields now belong to the policy array; detaching them keeps FreeObjects from freeing
        // them with the object.
        found->fields = nullptr;
    }
    FreeObjects(&found);
    // A failed read ends the whole merge rather than continuing without the policy's locks.
    if (rc != 0) return rc;
    return BlankField(dn);
}

// The names of M's locked fields as a rebuilt multi-valued vqpLockedAttrList.
RESULT RebuildLockList(FieldArray& merged)
{
    // Repeated because more than one such field may be present.
    for (FIELD* old = engine_fields::FindField(merged.get(), ATTR_LOCKED_ATTR_LIST); old != nullptr;
         old = engine_fields::FindField(merged.get(), ATTR_LOCKED_ATTR_LIST))
        RemoveField(old);
    FieldArray names;
    // The lock bits in M decide the list, so locked fields without a value are named too, as are
    // privacy members locked along with their group.
    for (FIELD* field = merged.get(); field != nullptr && field->tag != nullptr; ++field)
        if (IsLocked(*field) && !IsField(field, FIELD_BLANK_TAG))
            if (RESULT rc = engine_fields::AddTextField(names.out(), ATTR_LOCKED_ATTR_LIST, field->tag, FT_SZ); rc != 0)
                return rc;
    if (names.empty()) return 0;
    const auto count = CountFields(names.get());
    return engine_fields::AddNestedField(merged.out(), ATTR_LOCKED_ATTR_LIST, names, FT_MULTI, count);
}

}  // namespace

RESULT UserMergePolicy(DirConnection* conn, FIELD* defaultPolicy, FIELD* userAttributes, uint32_t* disabled,
                       FIELD** settings)
{
    if (conn == nullptr || userAttributes == nullptr || disabled == nullptr || settings == nullptr)
        return QP_ERR_USER_ARGUMENT;
    *disabled = 0;
    *settings = nullptr;

    FieldArray merged;
    // The merge changes M in place, so it works on a copy and the caller's default policy stays as
    // it was. A null default policy leaves the first level empty.
    if (defaultPolicy != nullptr)
        if (RESULT rc = CopyFieldArrayBlanks(merged.out(), defaultPolicy, 0); rc != 0) return rc;
    // Attributes the policy object lacks (method 1) are no settings: leave them out like placeholders.
    for (FIELD* field = merged.get(); field != nullptr && field->tag != nullptr;)
        if (field->method == FM_IGNORE) RemoveField(field);
        else ++field;
    std::array<FieldArray, 4> collections;
    bool policySetsPrivacy = false;
    if (RESULT rc = MergeDefaultPolicy(merged, collections, &policySetsPrivacy); rc != 0) return rc;

    FieldArray userPolicy;
    if (RESULT rc = ReadUserPolicy(conn, userAttributes, &userPolicy); rc != 0) return rc;
    if (!userPolicy.empty())
        if (RESULT rc = MergeLevel(userPolicy.get(), false, merged, collections, &policySetsPrivacy); rc != 0)
            return rc;
    if (RESULT rc = MergeLevel(userAttributes, true, merged, collections, &policySetsPrivacy); rc != 0) return rc;

    // The DN has served its purpose, and one inherited from the default policy would otherwise end
    // up in the settings.
    for (FIELD* policyDn = engine_fields::FindField(merged.get(), ATTR_POLICY_DN); policyDn != nullptr;
         policyDn = engine_fields::FindField(merged.get(), ATTR_POLICY_DN))
        RemoveField(policyDn);
    FIELD* services = engine_fields::FindField(merged.get(), ATTR_SERVICES);
    std::string servicesText;
    if (engine_fields::IsPresent(services)) engine_fields::ValueText(*services, &servicesText);
    // A missing, empty or non-numeric value counts as 0, so the user is disabled unless a non-zero
    // number is found: "1" leaves *disabled at 0. The merge still completes, and the caller has to
    // look at the flag.
    if (engine_fields::ParseDecimal(servicesText).value_or(0) == 0) *disabled = 1;
    if (services != nullptr) RemoveField(services);

    // Runs after the services field is removed, so a lock on that field does not appear in the
    // list.
    if (RESULT rc = RebuildLockList(merged); rc != 0) return rc;
    for (FieldArray& collection : collections) {
        if (collection.empty()) continue;
        const auto count = CountFields(collection.get());
        char tag[64] = {};
        // The tag belongs to the collection that is about to be nested, so a local copy is passed.
        // The zeroed buffer keeps it terminated, with at most 63 characters.
        std::strncpy(tag, collection.get()->tag, sizeof tag - 1);
        if (RESULT rc = engine_fields::AddNestedField(merged.out(), tag, collection, FT_MULTI, count); rc != 0)
            return rc;
    }
    // The conversions come last because they need the values that won the merge. *settings is
    // assigned only after they all succeed, so it stays null on failure.
    if (RESULT rc = ContactListToFields(merged.out()); rc != 0) return rc;
    if (RESULT rc = ClientSettingsToFields(merged.out()); rc != 0) return rc;
    if (RESULT rc = CustomStatusesToFields(merged.out()); rc != 0) return rc;
    if (RESULT rc = UserAddDefaultHostName(conn, merged.out()); rc != 0) return rc;
    *settings = merged.release();
    return 0;
}
