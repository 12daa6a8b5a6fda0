// The engine record's life: create, start, stop, destroy, the identity setter and the callback.
#include <new>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/base/result_codes.h"
#include "server/directory/dir_result_codes.h"
#include "server/engine/conferences.h"
#include "server/engine/conversation_records.h"
#include "server/engine/engine.h"
#include "server/engine/user_sessions.h"

namespace {

// The conversation-record accounting, then the conference list with its monitor.
RESULT StartConferences(QP_Engine* engine, uint16_t idleMinutes)
{
    if (RESULT rc = QP_ArchiveStatsInit(engine, 0, 0); rc != QP_OK) return rc;
    return QP_ConferenceInit(engine, idleMinutes);
}

// Ends in the reverse order of StartConferences, so the accounting outlives the conferences.
void StopConferences(QP_Engine* engine)
{
    QP_ConferenceTerm(engine);
    QP_ArchiveStatsTerm();
}

}  // namespace

RESULT QP_EngineCreate(QP_AppCallbackFn callback, uintptr_t context, QP_Engine** engine)
{
    if (engine == nullptr) return DIR_ERR_MISSING_ARGUMENT;
    *engine = nullptr;
    // The nothrow form turns a failed allocation into a null pointer, which is reported as
    // KTRMM_ERR_MEMORY instead of an exception.
    auto* record = new (std::nothrow) QP_Engine;
    if (record == nullptr) return KTRMM_ERR_MEMORY;
    record->self = record;
    record->callback = callback;
    record->callbackContext = context;
    *engine = record;
    return QP_OK;
}

// The user table comes up before the conferences. `started` turns true only once both are up, and
// QP_EngineStop ends them only when it is set.
RESULT QP_EngineStart(QP_Engine* engine, uint16_t idleMinutes)
{
    if (engine == nullptr) return QP_ERR_BAD_PARAMETER;
    if (RESULT rc = QP_UserTableInit(); rc != QP_OK) return rc;
    if (RESULT rc = StartConferences(engine, idleMinutes); rc != QP_OK) return rc;
    engine->started = true;
    return QP_OK;
}

// Ends the conferences before the user table, the reverse of the start. A second call finds
// `started` false and terminates nothing twice.
RESULT QP_EngineStop(QP_Engine* engine)
{
    if (engine == nullptr) return QP_OK;
    if (engine->started) {
        StopConferences(engine);
        QP_UserTableTerm();
    }
    engine->started = false;
    return QP_OK;
}

// Takes the address of the caller's pointer so that it can be cleared at the end; a repeated call
// then returns QP_OK at once. It does not call QP_EngineStop itself.
RESULT QP_EngineDestroy(QP_Engine** engine)
{
    if (engine == nullptr || *engine == nullptr) return QP_OK;
    QP_Engine* record = *engine;
    QpEngineDirectory& dir = record->directory;
    DirDestroy(&dir.dir);
    // The pools that shared the back-end libraries are gone: a current library of its own goes first,
    // then the default one.
    if (record->currentLibrary != record->defaultLibrary)
        DirUnloadLibrary(record->currentServerType, &record->currentLibrary);
    // When both pointers name one library, nothing was unloaded above; clearing this alias leaves
    // the single unload to the default pointer.
    record->currentLibrary = nullptr;
    DirUnloadLibrary(record->defaultServerType, &record->defaultLibrary);
    FreeFields(&record->defaultSettings);
    FreeFields(&record->currentSettings);
    FreeFields(&dir.loginContexts);
    FreeFields(&dir.hostEntries);
    FreeFields(&dir.defaultPolicy);
    FreeFields(&dir.archiveRights);
    MemFree_t(&dir.archiveAddress);
    MemFree_t(&dir.userIdAttribute);
    MemFree_t(&record->archiveMasterDn);
    delete record;
    *engine = nullptr;
    return QP_OK;
}

RESULT QP_SetServerIdentity(QP_Engine* engine, uint32_t address, uint16_t port)
{
    if (engine == nullptr) return QP_ERR_BAD_PARAMETER;
    // One guard covers both stores, so a reader holding the same lock sees an address and a port
    // that belong together.
    std::lock_guard guard(engine->lock);
    engine->serverAddress = address;
    engine->serverPort = port;
    return QP_OK;
}

RESULT QP_SetEventWriter(QP_Engine* engine, QP_EventWriterFn writer, uintptr_t context)
{
    if (engine == nullptr) return QP_ERR_BAD_PARAMETER;
    engine->eventWriter = writer;
    engine->eventWriterContext = context;
    return QP_OK;
}

// Returns the callback's own value, or 0 without an engine or callback; the caller cannot tell
// that 0 from a callback that returned 0.
uint32_t QP_CallApp(QP_Engine* engine, uint16_t code, void* data)
{
    if (engine == nullptr || engine->callback == nullptr) return 0;
    return engine->callback(engine->callbackContext, code, data);
}
