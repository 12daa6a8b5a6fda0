// The plug-in's entry points in the SNMP daemon (module "Hbqweb"): start-up reads the options file,
// loads the MIB modules, registers the two table handlers and starts polling; shutdown undoes all of it,
// the handlers included, so no request reaches the plug-in's code once it is unloaded.

// The daemon library's configuration header must come first.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/system_paths.h"
#include "server/snmp/snmp_log.h"
#include "server/snmp/snmp_mib.h"
#include "server/snmp/snmp_options.h"
#include "server/snmp/snmp_polling.h"
#include "server/snmp/snmp_registry.h"

// Connects the agent registry and its polling thread to the daemon's request handling. A GET is
// resolved from its OID to table, row and column, and the value is then read from the registry; a
// GETNEXT first finds the OID that follows and reads its value the same way. These paths and the
// exported value and index readers depend on one state object, which start-up creates and shutdown
// destroys. Requests are answered from values already polled, so they do not wait for an agent's
// HTTP reply.
static_assert(sizeof(SnmpOid) == sizeof(oid), "the tables' arcs are the daemon's");

namespace {

// The member order matters: `polling` keeps a reference to `registry` and clears it when
// destroyed, so the registry has to be built first and destroyed last.
struct PluginState {
    SnmpAgentRegistry registry;
    SnmpPolling polling{registry};
    netsnmp_handler_registration* qpmaHandler = nullptr;
    netsnmp_handler_registration* qpaaHandler = nullptr;
    unsigned int logAlarm = 0;
};

// GetDaemonInfo hands out this object's address, so start-up and shutdown overwrite it in place
// and a caller's pointer sees the current values.
SnmpDaemonInfo gbl_Info;
std::unique_ptr<PluginState> gState;

void WriteDaemonLog(int priority, const char* text)
{
    // The fixed "%s" keeps a percent sign in the text from being read as a format.
    snmp_log(priority, "%s", text);
}

// The daemon's one-second alarm calls this, so log lines are flushed even while no request
// arrives; the request handler flushes as well.
void FlushLog(unsigned int, void*)
{
    SnmpLogFlush();
}

// The library copies the value into the variable, so passing the address of a local number or of
// the text is enough.
void SetValue(netsnmp_request_info* request, const SnmpMibValue& value)
{
    if (value.type == SNMP_TYPE_OCTET_STRING) {
        snmp_set_var_typed_value(request->requestvb, ASN_OCTET_STR, value.text.data(), value.text.size());
    } else {
        // INTEGER travels as a signed 32-bit long, the unsigned types as an unsigned one.
        if (value.type == SNMP_TYPE_INTEGER) {
            // The step through int32_t keeps the sign: 0xFFFFFFFF becomes -1, where widening it
            // straight to a 64-bit long would give 4294967295.
            const long number = long(int32_t(value.number));
            snmp_set_var_typed_value(request->requestvb, ASN_INTEGER, &number, sizeof number);
        } else {
            const u_long number = value.number;
            snmp_set_var_typed_value(request->requestvb, value.type, &number, sizeof number);
        }
    }
}

// Returns 0 once the variable has been dealt with, or a lookup's nonzero code unchanged for
// UnixSNMPCallback to attach to the variable.
int ProcessSnmpGetRequest(netsnmp_agent_request_info* info, netsnmp_request_info* request)
{
    SnmpMibPosition at;
    const netsnmp_variable_list* var = request->requestvb;
    if (const int rc = GetMibInfo(var->name, var->name_length, &at)) return rc;
    // A negative column means that the OID names no value. That is reported on this variable here,
    // and the 0 returned keeps the caller from setting another error over it.
    if (at.column < 0) {
        netsnmp_set_request_error(info, request, SNMP_NOSUCHOBJECT);
        return 0;
    }
    SnmpMibValue value;
    if (const int rc =
            GetMibValue(gState->registry, gState->polling.active(), at.table, at.index, at.column, &value))
        return rc;
    SetValue(request, value);
    return 0;
}

int ProcessSnmpGetNextRequest(netsnmp_handler_registration* registration, netsnmp_request_info* request)
{
    // The last arc of the registered root is the table's number, which lets one handler serve both
    // tables.
    const int table = int(registration->rootoid[registration->rootoid_len - 1]);
    const netsnmp_variable_list* var = request->requestvb;
    SnmpOid next[SNMP_VALUE_OID_LENGTH] = {};
    size_t length = SNMP_VALUE_OID_LENGTH;
    SnmpMibPosition at;
    const int rc = GetNextMibInfo(gState->registry, table, var->name, var->name_length, next, &length, &at);
    // The caller turns only positive codes into errors, so -1 leaves the variable as it was.
    if (rc == SNMP_MIB_NO_SUCH) return -1;  // past this table: the daemon goes on with what follows
    if (rc != 0) return rc;
    SnmpMibValue value;
    if (const int got =
            GetMibValue(gState->registry, gState->polling.active(), at.table, at.index, at.column, &value))
        return got;
    // Name and value change only after the read has succeeded. The new name has to go back with
    // the value, because a walking manager sends it in its next GETNEXT.
    snmp_set_var_objid(request->requestvb, next, length);
    SetValue(request, value);
    return 0;
}

// The handler of both tables: every variable of the request is answered.
int UnixSNMPCallback(netsnmp_mib_handler* handler, netsnmp_handler_registration* registration,
                     netsnmp_agent_request_info* info, netsnmp_request_info* requests)
{
    // A null gState means that start-up did not finish its options or that shutdown has run; the
    // helpers below use it without testing it again.
    if (!handler || !registration || !info || !requests || !gState) return SNMP_ERR_BADVALUE;
    SnmpLogFlush();
    if (info->mode != MODE_GET && info->mode != MODE_GETNEXT) return SNMP_ERR_NOERROR;
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        // A variable already marked as processed has its answer and must not be overwritten.
        if (request->processed) continue;
        const int rc = info->mode == MODE_GET ? ProcessSnmpGetRequest(info, request)
                                              : ProcessSnmpGetNextRequest(registration, request);
        // Errors are attached to the single variable, so the loop goes on with the rest and the
        // handler itself reports success.
        if (rc > 0) netsnmp_set_request_error(info, request, rc);
    }
    SnmpLogFlush();
    return SNMP_ERR_NOERROR;
}

// Returns null on failure after logging `failure`. Shutdown unregisters only non-null handlers, so
// a refused registration must not be handed back.
netsnmp_handler_registration* RegisterTable(const char* name, const SnmpOid* tableOid, const char* failure)
{
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        name, UnixSNMPCallback, tableOid, SNMP_TABLE_OID_LENGTH, HANDLER_CAN_RONLY);
    if (registration == nullptr) {
        UpdateLog(3, failure);
        return nullptr;
    }
    if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK) {
        UpdateLog(3, failure);
        return nullptr;  // the daemon frees a registration it refuses
    }
    return registration;
}

// Stops at the first failure, so the second table is tried only when the first is in place.
// init_Hbqweb goes on whatever the result, and polling then runs with the tables that did
// register.
int registerMIBS()
{
    gState->qpmaHandler = RegisterTable("vardenQuillpostAgent", gbl_OID_Qpma_Exact,
                                        "HBQSNMP: Registration of QPMA handler failed!\n");
    if (gState->qpmaHandler == nullptr) return MIB_REGISTRATION_FAILED;
    gState->qpaaHandler = RegisterTable("vardenQuillpostArchiveAgent", gbl_OID_Qpaa_Exact,
                                        "HBQSNMP: Registration of QPAA handler failed!\n");
    return gState->qpaaHandler ? MIB_REGISTERED_OK : MIB_REGISTRATION_FAILED;
}

// The directory has to be added before the modules are read, or they would not be searched for
// there; an empty one leaves the daemon's own search path. A module that cannot be read is only
// logged, since the handlers are registered by numeric OID.
void initMIB(const char* mibdir)
{
    UpdateLog(6, std::string("HBQSNMP: MIBDIR: ") + mibdir + "\n");
    if (mibdir[0]) add_mibdir(mibdir);
    if (netsnmp_read_module("QPMA-MIB") == nullptr) UpdateLog(3, "HBQSNMP: pTreeNode_Qpma is NULL!\n");
    if (netsnmp_read_module("QPAA-MIB") == nullptr) UpdateLog(3, "HBQSNMP: pTreeNode_Qpaa is NULL!\n");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void GetDaemonInfo(SnmpDaemonInfo** info)
{
    if (info) *info = &gbl_Info;
}

// One value of a table into `buffer` (texts: at most *length bytes, *length becomes the text's length;
// numbers: *length becomes the number). 0, 2 (no such agent or column) or 3 (no polling pass yet).
__attribute__((visibility("default"))) int GetMibValue(int table, int index, int column, char* buffer,
                                                       uint32_t* length)
{
    if (!gState || !length) return SNMP_MIB_NO_SUCH;
    SnmpMibValue value;
    if (const int rc = GetMibValue(gState->registry, gState->polling.active(), table, index, column, &value))
        return rc;
    if (value.type != SNMP_TYPE_OCTET_STRING) {
        *length = value.number;
        return 0;
    }
    // With a text of 10 bytes and *length 4, 4 bytes are copied and *length stays 4; no terminator
    // is written. A null buffer still yields the count, capped in the same way.
    const size_t n = std::min<size_t>(value.text.size(), *length);
    if (buffer) std::memcpy(buffer, value.text.data(), n);
    *length = uint32_t(n);
    return 0;
}

// The result wraps around: with rows 2 and 5, asking after 5 gives 2. A caller walking the rows
// has to stop once the result is not above the index it passed. 0 means no rows, or a plug-in that
// is not running.
__attribute__((visibility("default"))) int GetNextMibIndex(int type, int index)
{
    return gState ? gState->registry.GetNextMibIndex(uint16_t(type), index) : 0;
}

// Sends generic trap 1, specific 2, carrying the 14-arc OID as its own value.
__attribute__((visibility("default"))) int SendTrap(const oid* name)
{
    // `name` must point to at least SNMP_COLUMN_OID_LENGTH arcs. The name's length is counted in
    // arcs but the value's in bytes, hence the sizeof. The list stays ours after sending and is
    // freed here.
    netsnmp_variable_list* vars = nullptr;
    snmp_varlist_add_variable(&vars, name, SNMP_COLUMN_OID_LENGTH, ASN_OBJECT_ID,
                              reinterpret_cast<const u_char*>(name), SNMP_COLUMN_OID_LENGTH * sizeof(oid));
    send_trap_vars(1, 2, vars);
    snmp_free_varbind(vars);
    return 0;
}

// The log is attached before the options are read, so later steps can report through it. If
// reading fails, gState stays null and neither handlers nor alarm nor thread exist; deinit_Hbqweb
// copes with that.
__attribute__((visibility("default"))) void init_Hbqweb()
{
    KtrmmTestUInit(__FILE__, __LINE__);
    MemoryInit();
    SnmpLogAttach(WriteDaemonLog);
    if (ReadSnmpOptions(QpSystemPath(SNMP_OPTIONS_PATH), &gbl_Info) != 0) return;
    if (gbl_Info.keyPasswordExposed)
        UpdateLog(4, "HBQSNMP: The options file holds a key password that other users can read\n");
    // The state must exist before the tables are registered, because their handler reads it.
    gState = std::make_unique<PluginState>();
    gState->logAlarm = snmp_alarm_register(1, SA_REPEAT, FlushLog, nullptr);
    initMIB(gbl_Info.mibdir);
    registerMIBS();
    // This also wipes the key password in gbl_Info, once the polling side has its own copy.
    gState->polling.Start(&gbl_Info);
    gbl_Info.started = 1;
    UpdateLog(6, "HBQSNMP: Harborset Quillpost SNMP plugin started\n");
}

// Takes things down in dependency order: the handlers go first because they use gState, then the
// thread is joined, and only then is the state freed. The log is detached after the last message,
// and the memory manager is closed after its users.
__attribute__((visibility("default"))) void deinit_Hbqweb()
{
    if (gState) {
        if (gState->qpmaHandler) netsnmp_unregister_handler(gState->qpmaHandler);
        if (gState->qpaaHandler) netsnmp_unregister_handler(gState->qpaaHandler);
        gState->polling.Stop();
        if (gState->logAlarm) snmp_alarm_unregister(gState->logAlarm);
        gState.reset();
    }
    gbl_Info = SnmpDaemonInfo{};
    UpdateLog(6, "HBQSNMP: Harborset Quillpost SNMP plugin shutdown\n");
    SnmpLogDetach();
    MemoryCleanup();
    KtrmmTestUCleanup(__FILE__, __LINE__);
}

}  // extern "C"
