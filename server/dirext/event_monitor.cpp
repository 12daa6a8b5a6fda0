// Event monitoring of the directory server: the monitor requests (sent asynchronously), the monitor
// response and the event intermediate responses, whose event data goes to the decoder of its tag
// (event_data.cpp). Responses are read by the bounded reader, so a faulty or hostile answer gives 84 and
// never a half-read record.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/dirclient/ldap_runtime.h"
#include "server/dirext/ber_calls.h"
#include "server/dirext/ber_reader.h"
#include "server/dirext/dirext_event_data.h"
#include "server/dirext/dirext_events.h"
#include "server/dirext/event_values.h"

// Four C entry points cover one exchange. The two monitor calls share SendMonitor, which encodes
// the event list and returns a message ID. The caller fetches the answers itself and passes the
// monitor response to one parse call and each event message to the other. Both check the OID
// before handing the value bytes to the readers in qpdirext. The libldap functions come from one
// table filled at first use, and results go through Store, so the session handle's result code
// matches the returned value.
#define QP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace qpdirext;

// libldap calls of the asynchronous path.
struct AsyncCalls {
    using Extended = int(LDAP*, const char*, berval*, LDAPControl**, LDAPControl**, int*);
    using ParseResult = int(LDAP*, LDAPMessage*, int*, char**, char**, char***, LDAPControl***, int);
    using ParseExtended = int(LDAP*, LDAPMessage*, char**, berval**, int);
    using ParseIntermediate = int(LDAP*, LDAPMessage*, char**, berval**, LDAPControl***, int);
    using SetOption = int(LDAP*, int, const void*);
    Extended* extended = qpdir::LdapRuntime<Extended>("ldap_extended_operation");
    ParseResult* parse_result = qpdir::LdapRuntime<ParseResult>("ldap_parse_result");
    ParseExtended* parse_extended = qpdir::LdapRuntime<ParseExtended>("ldap_parse_extended_result");
    ParseIntermediate* parse_intermediate = qpdir::LdapRuntime<ParseIntermediate>("ldap_parse_intermediate");
    SetOption* set_option = qpdir::LdapRuntime<SetOption>("ldap_set_option");
    // An entry point tests this before it calls through the table, since one missing function
    // leaves a null pointer. Store tests only set_option, so it can still record a failure when
    // the table is incomplete.
    bool complete() const { return extended && parse_result && parse_extended && parse_intermediate && set_option; }
};
const AsyncCalls& Async()
{
    // Filled once, on first use, and thread-safe as a function-local static. A function that is
    // not found then stays null for the life of the process.
    static const AsyncCalls calls;
    return calls;
}

int Store(LDAP* ld, int rc)
{
    // Without a handle there is no session to record in; libldap takes a null handle to mean its
    // global options.
    if (ld && Async().set_option)
        Async().set_option(ld, LDAP_OPT_RESULT_CODE, &rc);
    return rc;
}


}  // namespace

// Store has internal linkage; this gives code outside this file the same way to record a result.
int qpdirext::StoreResult(LDAP* ld, int rc) { return Store(ld, rc); }

namespace {

// One body serves both item types. The branch is chosen at compile time, so the plain specifier
// needs no filter member.
template <typename Item>
int SendMonitor(LDAP* ld, int eventCount, Item* events, int* msgID, int request, bool filtered)
{
    if (!ld)
        return LDAP_PARAM_ERROR;
    if (eventCount <= 0 || !events || !msgID)
        return Store(ld, LDAP_PARAM_ERROR);
    const Ber& ber = Calls();
    if (!ber.complete() || !Async().complete())
        return Store(ld, LDAP_NOT_SUPPORTED);
    BerPtr encoder(ber.alloc(kUseDer));
    if (!encoder)
        return Store(ld, LDAP_NO_MEMORY);
    // Builds SEQUENCE { count, SET OF SEQUENCE { type, status [, filter] } }. One plain event of
    // type 5 and status 0 becomes 30 0D 02 01 01 31 08 30 06 02 01 05 0A 01 00. The first failed
    // write clears ok and ends the loop.
    bool ok = ber.printf(encoder.get(), "{i[", eventCount) >= 0;
    for (int i = 0; ok && i < eventCount; ++i) {
        if constexpr (std::is_same_v<Item, EVT_FilteredEventSpecifier>)
            ok = ber.printf(encoder.get(), "{ies}", events[i].eventType, events[i].eventStatus,
                            events[i].filter ? events[i].filter : "") >= 0;
        else
            ok = ber.printf(encoder.get(), "{ie}", events[i].eventType, events[i].eventStatus) >= 0;
    }
    (void)filtered;
    if (!ok || ber.printf(encoder.get(), "]}") < 0)
        return Store(ld, LDAP_ENCODING_ERROR);
    berval* flat = nullptr;
    if (ber.flatten(encoder.get(), &flat) != 0 || !flat)
        return Store(ld, LDAP_NO_MEMORY);
    BervalPtr value(flat);
    // The OID temporary lives until the end of this statement, long enough for the call. Success
    // means only that the request was sent; the server's verdict arrives later under *msgID.
    const int rc = Async().extended(ld, OperationOid(request).c_str(), value.get(), nullptr, nullptr, msgID);
    return Store(ld, qpdir::ToInterfaceCode(rc));
}

}  // namespace

QP_EXPORT int ldap_monitor_events(LDAP* ld, int eventCount, EVT_EventSpecifier* events, int* msgID)
try {
    return SendMonitor(ld, eventCount, events, msgID, 79, false);
} catch (const std::bad_alloc&) {
    // An exception must not cross the C interface, so running out of memory becomes a result code.
    return Store(ld, LDAP_NO_MEMORY);
}

QP_EXPORT int ldap_monitor_events_filtered(LDAP* ld, int eventCount, EVT_FilteredEventSpecifier* events, int* msgID)
try {
    return SendMonitor(ld, eventCount, events, msgID, 84, true);
} catch (const std::bad_alloc&) {
    return Store(ld, LDAP_NO_MEMORY);
}

QP_EXPORT int ldap_parse_monitor_events_response(LDAP* ld, LDAPMessage* eventMessage, int* resultCode,
                                                 char** errorMsg, int* badEventCount, EVT_EventSpecifier** badEvents,
                                                 int freeIt)
{
    if (!ld || !eventMessage || !resultCode)
        return Store(ld, LDAP_PARAM_ERROR);
    // Cleared before anything can fail later, so the caller never reads stale pointers. A
    // parameter error above leaves the outputs untouched.
    if (badEvents) *badEvents = nullptr;
    if (badEventCount) *badEventCount = 0;
    if (errorMsg) *errorMsg = nullptr;
    if (!Async().complete() || !Calls().complete())
        return Store(ld, LDAP_NOT_SUPPORTED);
    // The last argument is 0 because parse_extended still needs the message; freeIt is applied
    // there. *resultCode gets the server's result, separate from this function's return value.
    int rc = Async().parse_result(ld, eventMessage, resultCode, nullptr, errorMsg, nullptr, nullptr, 0);
    if (rc != LDAP_SUCCESS)
        return Store(ld, qpdir::ToInterfaceCode(rc));
    char* oid = nullptr;
    berval* data = nullptr;
    rc = Async().parse_extended(ld, eventMessage, &oid, &data, freeIt);
    // Both owners are set up before rc is tested, so each return below releases what was handed
    // out.
    LberText oid_owner(oid);
    BervalPtr value(data);
    if (rc != LDAP_SUCCESS)
        return Store(ld, qpdir::ToInterfaceCode(rc));
    if (!oid || OperationOid(80) != oid)
        return Store(ld, LDAP_DECODING_ERROR);
    // The list is optional: ReadMonitorResponseValue writes through both pointers unchecked, so it
    // runs only when both are given.
    if (!value || !badEvents || !badEventCount)
        return Store(ld, LDAP_SUCCESS);
    return Store(ld, ReadMonitorResponseValue(reinterpret_cast<const unsigned char*>(value->bv_val), value->bv_len,
                                              badEventCount, badEvents));
}

QP_EXPORT int ldap_parse_ds_event(LDAP* ld, LDAPMessage* eventMessage, int* eventType, int* eventResult,
                                  void** eventData, int freeIt)
try {
    if (!ld || !eventMessage || !eventType || !eventResult)
        return Store(ld, LDAP_PARAM_ERROR);
    if (eventData) *eventData = nullptr;
    if (!Async().complete() || !Calls().complete())
        return Store(ld, LDAP_NOT_SUPPORTED);
    char* oid = nullptr;
    berval* data = nullptr;
    // This message is parsed in one step, so freeIt can be passed straight on.
    const int rc = Async().parse_intermediate(ld, eventMessage, &oid, &data, nullptr, freeIt);
    LberText oid_owner(oid);
    BervalPtr value(data);
    if (rc != LDAP_SUCCESS)
        return Store(ld, qpdir::ToInterfaceCode(rc));
    // Unlike the monitor response, an event without a value is an error, as its type and result
    // are in there.
    if (!oid || OperationOid(81) != oid || !value)
        return Store(ld, LDAP_DECODING_ERROR);
    return Store(ld, ReadEventValue(ld, reinterpret_cast<const unsigned char*>(value->bv_val), value->bv_len,
                                    eventType, eventResult, eventData));
} catch (const std::bad_alloc&) {
    return Store(ld, LDAP_NO_MEMORY);
}
