// Applying a settings field array to a directory access object: pool-level numbers, per-server settings
// (grouped by the flags byte of each field) and the values the back-end keeps for itself.
#include <cstring>

#include "server/base/field_allocator.h"
#include "server/base/result_codes.h"
#include "server/directory/dir_pool_internal.h"

namespace {

// Tags that apply to the whole pool rather than to one server.
constexpr const char* kPoolLevelTags[] = {
    "F_SZ_DEFAULT_USER",        "F_SZ_DEFAULT_PASSWORD",     "F_SZ_DEFAULT_BASE",
    "F_SZ_ADDITIONAL_BASE",     "F_UW_POOL_RESET",           "F_UW_IDLE_TIMEOUT",
    "F_B_USE_USER_AUTH",        "F_UW_MAX_CONNECTIONS",      "F_UW_MAX_RETURNED_ENTRIES",
    "F_B_DISALLOW_REFERRALS",   "F_UB_DEFAULT_SCOPE",        "F_UW_DEFAULT_CONNECTIONS",
    "F_UD_MAX_ATTEMPTS",        "F_UW_ATTEMPT_WAIT",         "F_UW_SERVER_TIMEOUT",
    "F_UW_MAX_INIT_ATTEMPT_WAIT", "F_UW_SERVER_INIT_TIMEOUT", "F_SZ_SCHEMA_USER",
    "F_SZ_SCHEMA_PASSWORD",
};

// Settings copied from the pool level into every server's settings.
constexpr const char* kCopiedTags[] = {
    "F_SZ_DEFAULT_USER", "F_SZ_DEFAULT_PASSWORD",  "F_SZ_DEFAULT_BASE",
    "F_UB_DEFAULT_SCOPE", "F_B_DISALLOW_REFERRALS", "F_UW_SERVER_TIMEOUT",
};

bool IsOneOf(const FIELD* field, const char* const* tags, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (IsField(field, tags[i])) return true;
    return false;
}

// A field that passes here never creates a server or lands in one server's settings in the first
// pass of DirApplySettings, whatever its flags byte says. Any tag not recognised here counts as
// server-level.
bool IsPoolLevel(uint16_t type, const FIELD* field)
{
    if (IsOneOf(field, kPoolLevelTags, std::size(kPoolLevelTags))) return true;
    // Both tags are used up while the pool is being made, so neither pass stores them.
    if (IsField(field, "F_B_USE_APPLICATION_TABLE") || IsField(field, "F_UD_LIB_COPY")) return true;
    // On the direct back-end the address goes to every server in the second pass; over LDAP it
    // stays with the server its flags byte names.
    return type == DIR_BACKEND_DIRECT && IsField(field, "F_SZ_SERVER_ADDRESS");
}

// Copies `field` into `settings`, replacing an earlier field of the same tag unless `append`.
RESULT StoreSetting(FIELD** settings, FIELD* field, bool append)
{
    // The old field goes before the new one is appended, so a failed append leaves the setting
    // absent rather than at its old value.
    if (!append)
        if (FIELD* old = LocateFieldExact(field->tag, *settings)) RemoveField(old);
    return AppendCopyField(settings, field);
}

// Needs dir->pool to be set. The first server made triggers the library load, unless a library is
// already there. *out is borrowed: the pool owns the server.
RESULT MakeServer(DirHandle* dir, uint16_t number, DirServer** out)
{
    DirPool* pool = dir->pool.get();
    if (!pool->library && !pool->loadFailed) {
        const RESULT rc = pool->backEnd->load(&pool->library);
        if (rc != 0) {
            // Remembered so that later calls do not attempt the load again.
            pool->loadFailed = true;
            return rc;
        }
    }
    auto server = std::make_unique<DirServer>();
    server->number = number;
    server->slotCount = pool->slotsPerServer;
    server->slots.resize(server->slotCount);
    // Slot numbers start at 1. With the connection id built as server number << 16 | slot number,
    // slot 3 of server 2 is 131075, and no slot of server 0 gets id 0.
    for (uint32_t i = 0; i < server->slotCount; ++i) server->slots[i].number = i + 1;
    *out = server.get();
    // Only the owning pointer moves, so *out stays valid even when the list grows.
    pool->servers.push_back(std::move(server));
    return 0;
}

}  // namespace

// The first call also makes the pool; later calls work on the existing one. Server-level fields
// are spread first, creating servers as needed, so that the second pass can copy the pool-level
// values into every one of them.
RESULT DirApplySettings(DirHandle* dir, FIELD* settings)
{
    if (!dir->pool) {
        FIELD* appTable = LocateFieldExact("F_B_USE_APPLICATION_TABLE", settings);
        // In application-table mode dir->pool stays null and no other setting is read.
        if (appTable && appTable->method != FM_IGNORE && appTable->value) {
            dir->applicationTable = true;
            return 0;
        }
        auto pool = std::make_unique<DirPool>();
        pool->backEnd = dir->backEnd;
        // The pool is still local here, so a failure leaves the handle without one.
        if (VhbMSemCreate(&pool->lock) != 0) return KTRMM_ERR_MEMORY;
        FIELD* libCopy = LocateFieldExact("F_UD_LIB_COPY", settings);
        if (libCopy && libCopy->method != FM_IGNORE && libCopy->value) {
            // With the library already set, MakeServer skips the load; the shared mark keeps the
            // pool from unloading what it did not load.
            pool->library = reinterpret_cast<void*>(libCopy->value);
            pool->libraryShared = true;
        }
        dir->pool = std::move(pool);
    }
    DirPool* pool = dir->pool.get();
    const DirBackEnd* backEnd = pool->backEnd;
    VhbMSemGuard guard(&pool->lock);

    // These serve as fallbacks for the reads further down, so a setting missing from a later call
    // returns to its default, while maxAttempts and attemptWait keep their previous values.
    pool->idleTimeout = 30;
    pool->defaultConnections = 10;
    pool->poolReset = 300;
    pool->initAttemptWindow = 0;
    // Must be known before the first pass, because MakeServer sizes the slots from it. Servers
    // that already exist keep their slot count.
    pool->slotsPerServer = static_cast<uint16_t>(DirSettingNumber(settings, "F_UW_MAX_CONNECTIONS", 50));
    if (pool->slotsPerServer == 0) pool->slotsPerServer = 50;

    // First pass: server-level fields go to the server named by their flags byte.
    for (FIELD* field = settings; field && field->tag; ++field) {
        if (IsPoolLevel(dir->type, field)) continue;
        // Two LDAP address fields with flags 0 and 1 thus give servers 0 and 1, and further fields
        // with flags 1 join the second.
        DirServer* server = pool->FindServer(field->flags);
        if (!server) {
            const RESULT rc = MakeServer(dir, field->flags, &server);
            if (rc != 0) return rc;
        }
        const RESULT rc = StoreSetting(server->settings.out(), field, false);
        if (rc != 0) return rc;
        // Only the low byte counts: 300 becomes 44.
        if (IsField(field, "F_UB_SERVER_WEIGHT")) server->weight = static_cast<uint8_t>(field->value & 0xFF);
    }

    pool->poolReset = DirSettingNumber(settings, "F_UW_POOL_RESET", pool->poolReset);
    pool->idleTimeout = DirSettingNumber(settings, "F_UW_IDLE_TIMEOUT", pool->idleTimeout);
    pool->defaultConnections =
        static_cast<uint16_t>(DirSettingNumber(settings, "F_UW_DEFAULT_CONNECTIONS", pool->defaultConnections));
    pool->maxAttempts = DirSettingNumber(settings, "F_UD_MAX_ATTEMPTS", pool->maxAttempts);
    pool->attemptWait = static_cast<uint16_t>(DirSettingNumber(settings, "F_UW_ATTEMPT_WAIT", pool->attemptWait));
    pool->initAttemptWindow =
        static_cast<uint16_t>(DirSettingNumber(settings, "F_UW_MAX_INIT_ATTEMPT_WAIT", pool->initAttemptWindow));

    // A direct configuration may hold nothing but pool-level fields, which create no server;
    // server 0 then carries them.
    if (pool->servers.empty() && dir->type == DIR_BACKEND_DIRECT) {
        DirServer* server = nullptr;
        const RESULT rc = MakeServer(dir, 0, &server);
        if (rc != 0) return rc;
    }
    // Without a server there is nothing to copy into; the pool-level numbers above are already
    // stored.
    if (pool->servers.empty()) return 0;

    // Second pass: pool-level values every server needs, and the ones the back-end keeps.
    const bool ldap = dir->type == DIR_BACKEND_LDAP;
    if (ldap) {
        // The limit of one use (given or the default) bounds every wait of the back-end's sessions.
        char tag[] = "F_UW_IDLE_TIMEOUT";
        // Field and tag live on the stack, so they are valid only during the call.
        FIELD limit{tag, 0, FM_PLAIN, 0, pool->idleTimeout, FT_UW, nullptr};
        backEnd->applySetting(pool->library, &limit);
    }
    // The flags byte is ignored in this pass: a pool-level field reaches every server.
    for (auto& server : pool->servers) {
        for (FIELD* field = settings; field && field->tag; ++field) {
            RESULT rc = 0;
            if (IsOneOf(field, kCopiedTags, std::size(kCopiedTags)) ||
                (!ldap && IsField(field, "F_SZ_SERVER_ADDRESS"))) {
                rc = StoreSetting(server->settings.out(), field, false);
            } else if (IsField(field, "F_UW_MAX_RETURNED_ENTRIES")) {
                // Being inside the server loop, this hands the back-end the same value once per
                // server.
                if (ldap) backEnd->applySetting(pool->library, field);
                rc = StoreSetting(server->settings.out(), field, false);
            } else if (IsField(field, "F_B_USE_USER_AUTH")) {
                backEnd->applySetting(pool->library, field);
            } else if (IsField(field, "F_SZ_ADDITIONAL_BASE")) {
                // Appended, because several additional bases may be given; replacing would keep
                // only the last.
                rc = StoreSetting(server->settings.out(), field, true);
            } else if (IsField(field, "F_UW_SERVER_INIT_TIMEOUT") || IsField(field, "F_SZ_SCHEMA_USER") ||
                       IsField(field, "F_SZ_SCHEMA_PASSWORD")) {
                // These go to the LDAP back-end alone and are not stored in the server's settings.
                if (ldap) backEnd->applySetting(pool->library, field);
            }
            if (rc != 0) return rc;
        }
    }
    return 0;
}
