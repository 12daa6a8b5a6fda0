// The directory access object: library start and stop, creation, the application callback, destruction.
#include <cstring>

#include "server/base/dates.h"
#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/directory/dir_pool_internal.h"

RESULT DirLibraryInit()
{
    const RESULT rc = KtrmmTestUInit(__FILE__, __LINE__);
    if (rc != 0) return rc;
    if (MemoryInit() != 0) {
        KtrmmTestUCleanup(__FILE__, __LINE__);
        return KTRMM_ERR_MEMORY;
    }
    return 0;
}

RESULT DirLibraryExit()
{
    MemoryCleanup();
    return KtrmmTestUCleanup(__FILE__, __LINE__);
}

uint32_t DirNow()
{
    uint32_t now = 0;
    KtrdateGetGMT(&now);
    return now;
}

DirServer* DirPool::FindServer(uint16_t number) const
{
    for (const auto& server : servers)
        if (server->number == number) return server.get();
    return nullptr;
}

uint32_t DirSettingNumber(FIELD* settings, const char* tag, uint32_t fallback)
{
    FIELD* field = LocateFieldExact(tag, settings);
    if (!field || field->method == FM_IGNORE) return fallback;
    return static_cast<uint32_t>(field->value);
}

const char* DirSettingText(FIELD* settings, const char* tag)
{
    FIELD* field = LocateFieldExact(tag, settings);
    if (!field || field->method == FM_IGNORE || !field->value) return nullptr;
    return reinterpret_cast<const char*>(field->value);
}

RESULT F_AddField(FIELD** array, const char* tag, uint16_t size, uint8_t flags, uintptr_t value)
{
    if (!array) return 0xAB06;
    return AddField(array, tag, size, FM_PLAIN, flags, value, FT_UNRESOLVED);
}

RESULT DirSetCallback(DirHandle* dir, DirAppCallback callback, uintptr_t callbackValue)
{
    if (!dir) return DIR_ERR_MISSING_ARGUMENT;
    dir->callback = callback;
    dir->callbackValue = callbackValue;
    return 0;
}

uint32_t DirCallApp(DirHandle* dir, uint16_t code, void* data)
{
    if (!dir || !dir->callback) return 0;
    return dir->callback(dir->callbackValue, code, data);
}

DirHandle::~DirHandle()
{
    if (!pool) return;
    DirStopMonitor(pool.get());
    if (pool->backEnd) {
        for (auto& server : pool->servers)
            for (DirSlot& slot : server->slots)
                if (slot.session) pool->backEnd->closeSession(&slot.session);
        pool->servers.clear();
        // A shared library stays loaded for its other users.
        if (!pool->libraryShared && pool->library) pool->backEnd->unload(&pool->library);
    }
    if (pool->lock) VhbMSemDestroy(&pool->lock);
}

namespace {

void RemoveSetting(FIELD** settings, const char* tag)
{
    while (FIELD* field = LocateFieldExact(tag, *settings)) RemoveField(field);
}

RESULT AddText(FIELD** settings, const char* tag, const char* text)
{
    char* copy = nullptr;
    RESULT rc = CopyValue(&copy, text, 0);
    if (rc != 0) return rc;
    rc = AddField(settings, tag, static_cast<uint16_t>(std::strlen(text) + 1), FM_PLAIN, 0,
                  reinterpret_cast<uintptr_t>(copy), FT_SZ);
    if (rc != 0) MemFree_t(&copy);
    return rc;
}

}  // namespace

RESULT DirCreate(uint16_t type, const char* defaultUser, const char* defaultPassword, FIELD* settings,
                 int startMonitor, DirAppCallback callback, uintptr_t callbackValue, DirHandle** out)
{
    if (!out) return DIR_ERR_MISSING_ARGUMENT;
    *out = nullptr;
    if (type != DIR_BACKEND_DIRECT && type != DIR_BACKEND_LDAP) return DIR_ERR_NOT_AVAILABLE;
    const DirBackEnd* backEnd = DirBackEndFor(type);
    if (!backEnd) return DIR_ERR_NOT_AVAILABLE;  // this build carries no back-end of that type

    // Until the release at the end, every early return destroys the handle, which also closes
    // sessions already opened and unloads the library.
    auto dir = std::make_unique<DirHandle>();
    dir->type = type;
    dir->backEnd = backEnd;
    dir->callback = callback;
    dir->callbackValue = callbackValue;

    RESULT rc = DirApplySettings(dir.get(), settings);
    if (rc != 0) return rc;
    if (!defaultUser || !defaultPassword) return DIR_ERR_MISSING_ARGUMENT;
    // With an application table, neither connections nor the monitor are started here, yet the
    // default user and password are still required.
    if (!dir->applicationTable) {
        if (!dir->pool) return DIR_ERR_MISSING_ARGUMENT;
        for (auto& server : dir->pool->servers) {
            // Later refills bind with the settings' identity: give every server the one handed in here.
            if (!LocateFieldExact("F_SZ_DEFAULT_USER", server->settings.get()) ||
                !LocateFieldExact("F_SZ_DEFAULT_PASSWORD", server->settings.get())) {
                // If either one is missing, both are replaced, so a server never pairs its own
                // user with the password handed in here.
                RemoveSetting(server->settings.out(), "F_SZ_DEFAULT_USER");
                RemoveSetting(server->settings.out(), "F_SZ_DEFAULT_PASSWORD");
                rc = AddText(server->settings.out(), "F_SZ_DEFAULT_USER", defaultUser);
                if (rc == 0) rc = AddText(server->settings.out(), "F_SZ_DEFAULT_PASSWORD", defaultPassword);
                if (rc != 0) return rc;
            }
        }
        if (!dir->pool->servers.empty()) {
            // Done before the first bind, so that a referral met while connecting already finds
            // the credentials and the permitted servers.
            backEnd->setRebindCredentials(defaultUser, defaultPassword);
            for (auto& server : dir->pool->servers) backEnd->allowRebindServer(server->settings.get());
        }
        rc = DirConnectServers(dir.get(), defaultUser, defaultPassword);
        if (rc != 0) return rc;
        // The monitor starts only once the first connections stand; if it cannot start, the whole
        // creation fails.
        if (startMonitor) {
            rc = DirStartMonitor(dir.get(), 0);
            if (rc != 0) return rc;
        }
    }
    *out = dir.release();
    return 0;
}

RESULT DirDestroy(DirHandle** dir)
{
    if (!dir || !*dir) return 0;
    delete *dir;
    *dir = nullptr;
    return 0;
}
