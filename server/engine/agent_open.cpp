// Opening the agent at start-up: a short-lived pool built from the agent's own login, the agent's objects
// read through it, and the engine record given what the rest of the engine needs of them. Also the
// connections on pools made from the engine's default directory settings.
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>

#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/directory/dir_backend.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_operations.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/scope_contexts.h"

using engine_fields::FieldArray;

namespace {


// A pool and one connection on it: the connection goes back before the pool is destroyed.
struct TemporaryPool {
    DirHandle* dir = nullptr;
    // AgentOpenConnection sets both members to null when it hands the pool to its caller, and the
    // destructor then has nothing to give back.
    DirConnection* conn = nullptr;
    ~TemporaryPool()
    {
        DirReleaseConnection(&conn);
        DirDestroy(&dir);
    }
};

// Frees a read result on every way out of the reading method, the early returns included.
struct ObjectList {
    FIELD_OBJECT* list = nullptr;
    ~ObjectList() { FreeObjects(&list); }
};

RESULT AddNumber(FIELD** out, const char* tag, uintptr_t value, uint8_t flags = 0)
{
    // The number is stored in the value word itself, not behind a pointer, so the same helper
    // carries ports and the address of a loaded library. `flags` holds the server position where a
    // field belongs to one server.
    return F_AddField(out, tag, 0, flags, value);
}

// The SSL fields of one server entry.
RESULT AddSsl(FIELD** out, const char* keyFile, uint8_t position)
{
    if (RESULT rc = engine_fields::AddTextField(out, "F_SZ_SERVER_SSL_KEYFILE", keyFile, FT_SZ, FM_PLAIN, position);
        rc != 0)
        return rc;
    // Both SSL fields carry the same position as the address they belong to.
    return AddNumber(out, "F_B_SERVER_USES_SSL", 1, position);
}

// The first word of an address text: leading blanks and tabs skipped, cut at the next blank or tab.
std::string_view FirstWord(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t");
    // A text of nothing but blanks has no first word. For "\t srv1 srv2" the result is "srv1", a
    // view into the caller's text.
    if (start == std::string_view::npos) return {};
    const size_t end = text.find_first_of(" \t", start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The pool settings of the agent's own login for back-end `type`.
RESULT BuildSettings(const char* user, const char* password, const char* address, uint16_t port, uint16_t type,
                     bool useSsl, const char* keyFile, FIELD* given, FieldArray* out)
{
    // Everything is collected here and moved to *out only at the end, so a failure leaves *out
    // untouched.
    FieldArray built;
    // The caller's extra settings are copied first and the login fields are appended behind them;
    // the given array stays the caller's.
    if (given != nullptr)
        if (RESULT rc = CopyFieldArray(built.out(), given); rc != 0) return rc;
    FIELD** dst = built.out();
    if (RESULT rc = engine_fields::AddTextField(dst, "F_SZ_DEFAULT_PASSWORD", password, FT_SZ); rc != 0) return rc;
    // This check lets types other than 1 and 2 pass; they are turned away with
    // QP_ERR_AGENT_BACKEND further down.
    if (!AgentUserNameIsTyped(type, user)) return QP_ERR_AGENT_NAME_FORM;
    const bool withAddress = address != nullptr && address[0] != '\0';
    const bool ssl = useSsl && keyFile != nullptr;

    if (type == DIR_BACKEND_LDAP) {
        if (RESULT rc = engine_fields::AddTextField(dst, "F_SZ_DEFAULT_USER", user, FT_SZ); rc != 0) return rc;
        FieldArray addresses;
        if (withAddress)
            if (RESULT rc = AgentParseAddressList(address, addresses.out()); rc != 0) return rc;
        // Without any address word the port and SSL fields are still given, at position 0.
        if (addresses.empty()) {
            if (RESULT rc = AddNumber(dst, "F_UW_SERVER_PORT", port, 0); rc != 0) return rc;
            if (ssl)
                if (RESULT rc = AddSsl(dst, keyFile, 0); rc != 0) return rc;
        }
        for (FIELD* entry = addresses.get(); entry != nullptr && entry->tag != nullptr; ++entry) {
            // The position ties the address, port, weight and SSL fields of one server together.
            // With "s1 s2" and port 389, position 0 gets s1, 389 and weight 0, and position 1 gets
            // s2, 389 and weight 1.
            const uint8_t position = entry->flags;
            if (RESULT rc = engine_fields::AddTextField(dst, "F_SZ_SERVER_ADDRESS", engine_fields::TextOf(*entry),
                                                        FT_SZ, FM_PLAIN, position);
                rc != 0)
                return rc;
            if (RESULT rc = AddNumber(dst, "F_UW_SERVER_PORT", port, position); rc != 0) return rc;
            if (RESULT rc = AddNumber(dst, "F_UB_SERVER_WEIGHT", position == 0 ? 0 : 1, position); rc != 0)
                return rc;
            if (ssl)
                if (RESULT rc = AddSsl(dst, keyFile, position); rc != 0) return rc;
        }
    } else if (type == DIR_BACKEND_DIRECT) {
        // Direct access uses one address at most, and neither the port nor the SSL arguments reach
        // its settings.
        const std::string_view word = withAddress ? FirstWord(address) : std::string_view();
        if (!word.empty())
            if (RESULT rc = engine_fields::AddTextField(dst, "F_SZ_SERVER_ADDRESS", word, FT_SZ); rc != 0) return rc;
        if (RESULT rc = engine_fields::AddTextField(dst, "F_SZ_DEFAULT_USER", user, FT_SZ); rc != 0) return rc;
    } else {
        return QP_ERR_AGENT_BACKEND;
    }
    // The pool serves a single caller that reads one object after another, so one connection is
    // enough.
    if (RESULT rc = AddNumber(dst, "F_UW_MAX_CONNECTIONS", 1); rc != 0) return rc;
    if (RESULT rc = AddNumber(dst, "F_UW_DEFAULT_CONNECTIONS", 1); rc != 0) return rc;
    *out = std::move(built);
    return 0;
}

RESULT MapCreateResult(RESULT rc)
{
    // Only a failed DirCreate goes through this mapping. Codes not listed here reach the caller
    // unchanged.
    if (rc == DIRLDAP_ERR_NAME) return QP_ERR_AGENT_USER_REFUSED;
    if (rc == DIRLDAP_ERR_CREDENTIALS || rc == DIRZRK_ERR_LOGIN) return QP_ERR_AGENT_LOGIN_FAILED;
    return rc;
}

// The server DN that the entry of the directory server the connection is bound to names in vqpServerDN;
// empty when the server has no such entry or it names none.
std::string ServerDnOfDirectoryServer(DirConnection* conn)
{
    std::string name(DIR_NAME_SIZE, '\0');
    // Every failure in this method ends in an empty string, which AgentOpen reports as
    // QP_ERR_AGENT_NOT_FOUND.
    if (DirGetServerInfo(conn, name.data(), nullptr) != 0 || name[0] == '\0') return {};
    FieldArray wanted;
    // The read asks for this single attribute, not for the whole server entry.
    if (AddField(wanted.out(), "vqpServerDN", 0, FM_PLAIN, 0, 0, FT_DN) != 0) return {};
    ObjectList found;
    if (DirReadEntry(conn, name.c_str(), wanted.get(), &found.list) != 0 || found.list == nullptr ||
        found.list->objectName == nullptr)
        return {};
    FIELD* serverDn = engine_fields::FindPresent(found.list->fields, "vqpServerDN");
    // The text is copied into a string because `found` frees the entry on return.
    return serverDn != nullptr ? std::string(engine_fields::TextOf(*serverDn)) : std::string();
}

RESULT CopyWord(FIELD* word, FieldArray* out)
{
    // A word that was never filled, or an array without fields, is no error and leaves *out empty.
    if (word == nullptr || word->tag == nullptr) return 0;
    return CopyFieldArray(out->out(), word);
}

// What the engine keeps of a successful open; the engine's previous values are freed.
RESULT StoreInEngine(QP_Engine* engine, AgentRecord* record, FieldArray& settings)
{
    // All steps that can fail work on local copies first. If the hosts cannot be copied, for
    // example, the contexts are freed and the engine's settings, contexts, hosts and policy stay
    // as they were. Copies are needed because the record keeps its own arrays until AgentFree.
    FieldArray contexts, hosts, policy;
    if (RESULT rc = CopyWord(record->Fields(AGENT_SCOPE_PROFILE), &contexts); rc != 0) return rc;
    // Parsing works on the copy, so the scope profile in the record is not touched.
    if (!contexts.empty())
        if (RESULT rc = ParseScopeContextList(contexts.get()); rc != 0) return rc;
    if (RESULT rc = CopyWord(record->Fields(AGENT_HOSTS), &hosts); rc != 0) return rc;
    if (RESULT rc = CopyWord(record->Fields(AGENT_POLICY), &policy); rc != 0) return rc;

    // From here on nothing can fail. The caller must hold the engine lock, since each old array is
    // freed before its replacement is set.
    QpEngineDirectory& dir = engine->directory;
    FreeFields(&engine->defaultSettings);
    engine->defaultSettings = settings.release();
    FreeFields(&dir.loginContexts);
    dir.loginContexts = contexts.release();
    FreeFields(&dir.hostEntries);
    dir.hostEntries = hosts.release();
    FreeFields(&dir.defaultPolicy);
    dir.defaultPolicy = policy.release();
    return 0;
}

}  // namespace

RESULT AgentOpen(QP_Engine* engine, const char* className, const char* agentDn, const char* user,
                 const char* password, const char* address, uint16_t port, uint16_t type, int useSsl,
                 const char* keyFile, FIELD* settings, MM_VOID* recordHandle)
{
    // This check and the next come before the allocation, so after either of these errors
    // *recordHandle has not been written.
    if (engine == nullptr || className == nullptr || user == nullptr || password == nullptr ||
        recordHandle == nullptr)
        return QP_ERR_AGENT_ARGUMENT;
    if (user[0] == '\0' || password[0] == '\0') return QP_ERR_AGENT_EMPTY_LOGIN;
    if (RESULT rc = AgentAllocate(recordHandle); rc != 0) return rc;
    // The record stays locked until this method returns; the caller can use the handle afterwards.
    KtrmmLockGuard<AgentRecord> record(*recordHandle);
    if (!record) return KTRMM_ERR_MEMORY;

    FieldArray built;
    if (RESULT rc = BuildSettings(user, password, address, port, type, useSsl != 0, keyFile, settings, &built);
        rc != 0)
        return rc;

    // Held until the return, directory calls included, so that the library, its type and the
    // default settings are read and replaced as one step. Other users of this lock wait meanwhile.
    std::lock_guard guard(engine->lock);
    // A library loaded for another back-end type cannot serve this one.
    if (engine->defaultLibrary != nullptr && engine->defaultServerType == type)
        if (RESULT rc = AddNumber(built.out(), "F_UD_LIB_COPY", reinterpret_cast<uintptr_t>(engine->defaultLibrary));
            rc != 0)
            return rc;

    // Declared after the lock guard and therefore destroyed before it, so the pool is gone by the
    // time the engine lock is released.
    TemporaryPool pool;
    if (RESULT rc = DirCreate(type, user, password, built.get(), 0, engine->callback, engine->callbackContext,
                              &pool.dir);
        rc != 0)
        return MapCreateResult(rc);
    if (RESULT rc = DirGetConnection(pool.dir, &pool.conn); rc != 0) return rc;

    // With a given agent DN the server is not looked up here; AgentReadObjects derives it from the
    // agent's parent.
    const std::string serverDn = agentDn == nullptr ? ServerDnOfDirectoryServer(pool.conn) : std::string();
    // This code stands when no agent DN was given and the directory server's entry names no
    // server.
    RESULT rc = QP_ERR_AGENT_NOT_FOUND;
    if (!serverDn.empty()) rc = AgentReadObjects(pool.conn, nullptr, serverDn.c_str(), className, record.get());
    else if (agentDn != nullptr) rc = AgentReadObjects(pool.conn, agentDn, nullptr, className, record.get());
    if (rc != 0) return rc;
    if (rc = AgentReadArchiveInfo(pool.conn, className, record.get(), engine); rc != 0) return rc;
    // The connection goes back before the library is taken from the pool.
    DirReleaseConnection(&pool.conn);

    // The engine keeps the first library it gets. Failing to take one is not an error, and the
    // open still succeeds.
    if (engine->defaultLibrary == nullptr) {
        void* library = nullptr;
        if (DirTakeLibrary(pool.dir, &library) == 0 && library != nullptr) {
            engine->defaultLibrary = library;
            engine->defaultServerType = type;
        }
    }
    // The default settings name the back-end they were made for even when its library stays unshared.
    if (engine->defaultServerType == 0) engine->defaultServerType = type;
    // Comes last, so that errors from the reads leave the engine's default settings in place.
    return StoreInEngine(engine, record.get(), built);
}

RESULT AgentOpenDefault(QP_Engine* engine, const char* className, const char* user, const char* password,
                        const char* address, MM_VOID* record)
{
    // With a null agent DN the agent is searched for under the server the directory names. The
    // port of 0 has no effect, because the direct-access settings do not use it.
    return AgentOpen(engine, className, nullptr, user, password, address, 0, DIR_BACKEND_DIRECT, 0, nullptr,
                     nullptr, record);
}

RESULT AgentOpenConnection(QP_Engine* engine, DirConnection** conn)
{
    if (engine == nullptr || conn == nullptr) return QP_ERR_AGENT_ARGUMENT;
    *conn = nullptr;
    FieldArray settings;
    std::string user, password;
    {
        // The lock covers the copying: AgentOpen frees and replaces these settings under the same
        // lock. It is released before the pool is created, which may take long.
        std::lock_guard guard(engine->lock);
        if (RESULT rc = CopyFieldArrayBlanks(settings.out(), engine->defaultSettings, 0); rc != 0) return rc;
        // Settings stored by an AgentOpen that already had a library carry this field, and it must
        // not be added twice. The open that first loaded the library stored them without it.
        if (engine->defaultLibrary != nullptr && LocateFieldExact("F_UD_LIB_COPY", settings.get()) == nullptr)
            if (RESULT rc = AddNumber(settings.out(), "F_UD_LIB_COPY",
                                      reinterpret_cast<uintptr_t>(engine->defaultLibrary));
                rc != 0)
                return rc;
    }
    // The pool binds with the identity the default settings carry.
    if (FIELD* field = LocateFieldExact("F_SZ_DEFAULT_USER", settings.get())) user = engine_fields::TextOf(*field);
    if (FIELD* field = LocateFieldExact("F_SZ_DEFAULT_PASSWORD", settings.get()))
        password = engine_fields::TextOf(*field);
    TemporaryPool pool;
    RESULT rc = DirCreate(engine->defaultServerType, user.c_str(), password.c_str(), settings.get(), 0,
                          engine->callback, engine->callbackContext, &pool.dir);
    // This copy of the password is overwritten as soon as DirCreate is done with it, before the
    // result is checked, so the failure path clears it too.
    std::fill(password.begin(), password.end(), '\0');
    if (rc != 0) return rc;
    // If no connection can be had, `pool` destroys the new pool on return and *conn stays null.
    if (rc = DirGetConnection(pool.dir, &pool.conn); rc != 0) return rc;
    *conn = pool.conn;
    // Cleared so that the destructor does not release the connection just handed out.
    pool.conn = nullptr;
    pool.dir = nullptr;  // destroyed by AgentCloseConnection through the connection
    return 0;
}

RESULT AgentCloseConnection(DirConnection** conn)
{
    if (conn == nullptr || *conn == nullptr) return 0;
    // The pool is reachable only through the connection, so its handle must be saved before the
    // release clears *conn.
    DirHandle* dir = (*conn)->dir;
    DirReleaseConnection(conn);
    return DirDestroy(&dir);
}
