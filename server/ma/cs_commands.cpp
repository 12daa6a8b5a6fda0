// The protocol commands that follow the common pattern: read the fields and the transaction ID, act for
// the connection's own session only (a connection without a logged-in session gets the session's
// failure code and the engine is not called), reply the mapped result with the command's fields, log
// and count.
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "common/wire/client_result_codes.h"
#include "server/agent/wire/wire_format.h"
#include "server/engine/contact_list.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/user_sessions.h"
#include "server/engine/user_settings.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/cs_command.h"
#include "server/ma/cs_server.h"

namespace {

using engine_fields::FieldArray;

}  // namespace

// Carries one command from request to reply; the wrappers below supply only the engine call. Two
// results are kept apart: `result` is the command's outcome, which is mapped for the client,
// logged and counted, while the returned `rc` comes from SmplReply alone. A command the engine
// refused therefore still returns whatever sending its reply gave.
RESULT SmplRunCommand(HTTPCONTEXT* context, TCPA_REQUEST* request, uint16_t message,
                      const std::function<RESULT(SmplCommand&)>& call, const SmplCommandOptions& options)
{
    FieldArray fields;
    size_t index = 1;
    // A read error is held back instead of returned here, so that the transaction ID can still be
    // looked up and the refusal goes out under it.
    const RESULT read = SmplReadRequestFields(context, -1, &index, fields.out());
    char transactionId[32] = {};
    SmplGetTransactionId(fields.out(), transactionId, sizeof transactionId);
    // The session is the one the framework keeps for this connection; a request cannot name another.
    auto* session = static_cast<QP_UserRecord*>(request->session);
    char dn[385] = {};
    RESULT result = QP_GetSessionDN(session, dn, sizeof dn);
    // Fixed now because `result` is overwritten by the steps below. The session check outranks a
    // refused field: without a login the client gets the session's code even when the read failed
    // too.
    const bool loggedIn = result == 0;
    if (loggedIn && read != 0) result = SmplRefusalCode(read);  // a refused field: the engine is not called
    FieldArray reply;
    // Holds references to `fields` and `reply` and a pointer to `dn`, so what the call changes is
    // seen by the reply and by afterReply. A callback must not keep it beyond this function.
    SmplCommand command{session, dn, fields, reply, context->connection->ssl != nullptr};
    if (result == 0) result = call(command);
    // Fields go out only on success; whatever the call added to `reply` before failing is dropped.
    RESULT rc = SmplReply(context, loggedIn ? session : nullptr, QP_MapResultCode(result), transactionId,
                          result == 0 ? reply.get() : nullptr);
    // The client has already been sent the success code at this point. A failure here replaces
    // `result`, so the request is logged and counted as an error and successEvent is not counted.
    if (result == 0 && options.afterReply) result = options.afterReply(command);
    SmplLogRequest(message, result, dn);
    AppUpdateCounters(result == 0 ? CounterEvent::Request : CounterEvent::RequestError);
    if (result == 0 && options.successEvent != CounterEvent::None) AppUpdateCounters(options.successEvent);
    return rc;
}

// Passes the engine the address of the request's array, so the call can replace the array as well
// as edit it.
RESULT SmplArrayCommand(HTTPCONTEXT* context, TCPA_REQUEST* request, uint16_t message,
                        RESULT (*call)(QP_UserRecord*, FIELD**), CounterEvent successEvent)
{
    SmplCommandOptions options;
    options.successEvent = successEvent;
    return SmplRunCommand(
        context, request, message,
        [call](SmplCommand& c) {
            RESULT rc = call(c.session, c.request.out());
            // The array changes owner, so `request` must not be read after this. On failure it
            // stays where it is and the reply carries the result code alone.
            if (rc == 0) c.reply = std::move(c.request);
            return rc;
        },
        options);
}

// The engine gets the array but not its address, and `reply` is left empty, so the client learns
// only the result code.
RESULT SmplPlainCommand(HTTPCONTEXT* context, TCPA_REQUEST* request, uint16_t message,
                        RESULT (*call)(QP_UserRecord*, FIELD*), CounterEvent successEvent)
{
    SmplCommandOptions options;
    options.successEvent = successEvent;
    return SmplRunCommand(
        context, request, message, [call](SmplCommand& c) { return call(c.session, c.request.get()); }, options);
}

// The returned pointer leads into the field's own value: it must not be used after the array is
// changed or freed.
const char* SmplFieldText(FIELD* fields, const char* tag)
{
    FIELD* field = LocateFieldExact(tag, fields);
    // The type test has to come before the cast, because other types keep a number or a nested
    // array in `value`. A 0 value is a null pointer; a pointer to a zero-length string would be
    // returned as it is.
    if (field == nullptr || field->method == FM_IGNORE || (field->type != FT_SZ && field->type != FT_DN) ||
        field->value == 0)
        return nullptr;
    return reinterpret_cast<const char*>(field->value);
}

RESULT SmplGetStatus(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplRunCommand(context, request, MSG_CS_GET_STATUS, [](SmplCommand& c) {
        const char* target = SmplFieldText(c.request.get(), QP_A_SZ_DN);
        // Without a target DN the command reports on the session's own user. Otherwise the
        // target's record is looked up first, with the asking user's DN passed along in both
        // engine calls.
        if (target == nullptr) return QP_GetStatus(c.dn, c.session, c.reply.out());
        QP_UserRecord* user = nullptr;
        if (RESULT rc = QP_GetUserRecord(nullptr, AppGetData()->engine, c.dn, target, &user); rc != 0) return rc;
        return QP_GetStatus(c.dn, user, c.reply.out());
    });
}

RESULT SmplSetStatus(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_SET_STATUS, &QP_SetStatus);
}

RESULT SmplGetAttribs(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplRunCommand(context, request, MSG_CS_GET_ATTRIBUTES,
                          [](SmplCommand& c) { return QP_GetAttributes(c.session, c.reply.out()); });
}

RESULT SmplUpdateAttribs(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_UPDATE_ATTRIBUTES, &QP_UpdateAttributes);
}

RESULT SmplCreateBlock(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplRunCommand(context, request, MSG_CS_CREATE_BLOCK, [](SmplCommand& c) {
        // An empty request is turned down before the engine sees it, as there is nothing to create
        // a block from.
        if (c.request.empty()) return QP_ERR_BAD_PARAMETER;
        return QP_CreateBlock(c.session, c.request.get(), c.reply.out());
    });
}

RESULT SmplUpdateBlocking(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_UPDATE_BLOCKING, &QP_UpdateBlocking);
}

RESULT SmplUpdateCredentials(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplRunCommand(context, request, MSG_CS_UPDATE_PARAMS, [](SmplCommand& c) {
        // The engine is told whether the request came over SSL (1) or not (0), which it cannot see
        // from the fields.
        return QP_UpdateCredentials(c.session, c.overSsl ? 1 : 0, c.request.get());
    });
}

RESULT SmplSubscribeNotify(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_SUBSCRIBE, &QP_SubscribeNotify);
}

RESULT SmplUnSubscribe(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_UNSUBSCRIBE, &QP_Unsubscribe);
}

RESULT SmplGetClientAddress(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplRunCommand(context, request, MSG_CS_GET_ADDRESS, [](SmplCommand& c) -> RESULT {
        const char* target = SmplFieldText(c.request.get(), QP_A_SZ_DN);
        // Unlike SmplGetStatus, there is no fallback to the caller's own record: a target is
        // required.
        if (target == nullptr) return QP_ERR_BAD_PARAMETER;
        QP_Engine* engine = AppGetData()->engine;
        QP_UserRecord* user = nullptr;
        if (RESULT rc = QP_GetUserRecord(nullptr, engine, c.dn, target, &user); rc != 0) return rc;
        uint32_t allowed = 0;
        // Two separate answers: a nonzero `rc` ends the command with that code, while `allowed`
        // left at 0 is a successful call that leads to the "no address" answer below.
        if (RESULT rc = QP_GetClientAddress(engine, c.session, user, &allowed); rc != 0) return rc;
        std::string address;
        {
            // The login state and the address are read under one lock so that they belong
            // together. The guard's scope ends before the reply field is built, so the record is
            // not held during that work.
            UserLockGuard lock(user);
            if (lock.result() != 0) return lock.result();
            // At most 64 characters are passed on; a longer address is cut.
            if (allowed != 0 && user->loggedIn) address = user->clientAddress.substr(0, 64);
        }
        // A user who is offline, one whose address may not be given and one with no address stored
        // all end here, so the asker cannot tell these cases apart.
        if (address.empty()) return QP_ERR_NO_CLIENT_ADDRESS;
        return engine_fields::AddTextField(c.reply.out(), "vqpIPAddress", address, FT_SZ);
    });
}

RESULT SmplCreateContact(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    // The reply is the request's array as the engine left it, so the client receives anything the
    // engine set in it. The folder, delete, sequence and move commands below work the same way.
    return SmplArrayCommand(context, request, MSG_CS_CREATE_CONTACT, &QP_CreateContact);
}

RESULT SmplCreateFolder(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplArrayCommand(context, request, MSG_CS_CREATE_FOLDER, &QP_CreateFolder);
}

RESULT SmplDeleteContact(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplArrayCommand(context, request, MSG_CS_DELETE_CONTACT, &QP_DeleteContact);
}

RESULT SmplUpdateSequence(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplArrayCommand(context, request, MSG_CS_UPDATE_SEQUENCE, &QP_UpdateSequence);
}

RESULT SmplMoveContact(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplArrayCommand(context, request, MSG_CS_MOVE_CONTACT, &QP_MoveContact);
}

RESULT SmplUpdateItemName(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplPlainCommand(context, request, MSG_CS_UPDATE_ITEM, &QP_UpdateItemName);
}
