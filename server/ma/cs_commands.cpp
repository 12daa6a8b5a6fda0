// The protocol commands that follow the common pattern: read the fields and the transaction ID, act for
// the connection's own session only (a connection without a logged-in session gets the session's
// failure code and the engine is not called), reply the mapped result with the command's fields, log
// and count.
#include <cstring>
#include <functional>
#include <string>

#include "server/engine/contact_list.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/user_sessions.h"
#include "server/engine/user_settings.h"
#include "server/ma/agent_data.h"
#include "server/ma/cs_server.h"
#include "server/ma/wire_format.h"

namespace {

using engine_fields::FieldArray;

constexpr RESULT kBadParameter = 0xD101;
constexpr RESULT kNoClientAddress = 0xD161;

// What a command's engine call sees: the session, its user's DN, the request's fields (the call may
// change them) and the reply fields it adds.
struct Command {
    QP_UserRecord* session;
    const char* dn;
    FieldArray& request;
    FieldArray& reply;
    bool overSsl;
};

RESULT Run(HTTPCONTEXT* context, TCPA_REQUEST* request, uint16_t message, const std::function<RESULT(Command&)>& call)
{
    FieldArray fields;
    size_t index = 1;
    SmplReadRequestFields(context, -1, &index, fields.out());
    char transactionId[32] = {};
    SmplGetTransactionId(fields.out(), transactionId, sizeof transactionId);
    // The session is the one the framework keeps for this connection; a request cannot name another.
    auto* session = static_cast<QP_UserRecord*>(request->session);
    char dn[385] = {};
    RESULT result = QP_GetSessionDN(session, dn, sizeof dn);
    const bool loggedIn = result == 0;
    FieldArray reply;
    if (loggedIn) {
        Command command{session, dn, fields, reply, context->connection->ssl != nullptr};
        result = call(command);
    }
    RESULT rc = SmplReply(context, loggedIn ? session : nullptr, QP_MapResultCode(result),
                          transactionId, result == 0 ? reply.get() : nullptr);
    SmplLogRequest(message, result, dn);
    AppUpdateCounters(result == 0 ? 3 : 4);
    return rc;
}

const char* TextOf(FIELD* fields, const char* tag)
{
    FIELD* field = LocateFieldExact(tag, fields);
    if (field == nullptr || field->method == FM_IGNORE || (field->type != FT_SZ && field->type != FT_DN) ||
        field->value == 0)
        return nullptr;
    return reinterpret_cast<const char*>(field->value);
}

}  // namespace

RESULT SmplGetStatus(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 955, [](Command& c) {
        const char* target = TextOf(c.request.get(), QP_A_SZ_DN);
        if (target == nullptr) return QP_GetStatus(c.dn, c.session, c.reply.out());
        QP_UserRecord* user = nullptr;
        if (RESULT rc = QP_GetUserRecord(nullptr, AppGetData()->engine, c.dn, target, &user); rc != 0) return rc;
        return QP_GetStatus(c.dn, user, c.reply.out());
    });
}

RESULT SmplSetStatus(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 956, [](Command& c) { return QP_SetStatus(c.session, c.request.get()); });
}

RESULT SmplGetAttribs(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 953, [](Command& c) { return QP_GetAttributes(c.session, c.reply.out()); });
}

RESULT SmplUpdateAttribs(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 954, [](Command& c) { return QP_UpdateAttributes(c.session, c.request.get()); });
}

RESULT SmplCreateBlock(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 971, [](Command& c) {
        if (c.request.empty()) return kBadParameter;
        return QP_CreateBlock(c.session, c.request.get(), c.reply.out());
    });
}

RESULT SmplUpdateBlocking(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 977, [](Command& c) { return QP_UpdateBlocking(c.session, c.request.get()); });
}

RESULT SmplUpdateCredentials(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 976,
               [](Command& c) { return QP_UpdateCredentials(c.session, c.overSsl ? 1 : 0, c.request.get()); });
}

RESULT SmplSubscribeNotify(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 973, [](Command& c) { return QP_SubscribeNotify(c.session, c.request.get()); });
}

RESULT SmplUnSubscribe(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 978, [](Command& c) { return QP_Unsubscribe(c.session, c.request.get()); });
}

RESULT SmplGetClientAddress(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 980, [](Command& c) -> RESULT {
        const char* target = TextOf(c.request.get(), QP_A_SZ_DN);
        if (target == nullptr) return kBadParameter;
        QP_Engine* engine = AppGetData()->engine;
        QP_UserRecord* user = nullptr;
        if (RESULT rc = QP_GetUserRecord(nullptr, engine, c.dn, target, &user); rc != 0) return rc;
        uint32_t allowed = 0;
        if (RESULT rc = QP_GetClientAddress(engine, c.session, user, &allowed); rc != 0) return rc;
        std::string address;
        {
            UserLockGuard lock(user);
            if (lock.result() != 0) return lock.result();
            if (allowed != 0 && user->loggedIn) address = user->clientAddress.substr(0, 64);
        }
        if (address.empty()) return kNoClientAddress;
        return engine_fields::AddTextField(c.reply.out(), "vqpIPAddress", address, FT_SZ);
    });
}

namespace {

// Contact-list commands: the engine may change the request's array, which is the reply.
RESULT ListCommand(HTTPCONTEXT* context, TCPA_REQUEST* request, uint16_t message,
                   RESULT (*call)(QP_UserRecord*, FIELD**))
{
    return Run(context, request, message, [call](Command& c) {
        RESULT rc = call(c.session, c.request.out());
        if (rc == 0) c.reply = std::move(c.request);
        return rc;
    });
}

}  // namespace

RESULT SmplCreateContact(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return ListCommand(context, request, 957, &QP_CreateContact);
}

RESULT SmplCreateFolder(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return ListCommand(context, request, 958, &QP_CreateFolder);
}

RESULT SmplDeleteContact(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return ListCommand(context, request, 959, &QP_DeleteContact);
}

RESULT SmplUpdateSequence(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return ListCommand(context, request, 972, &QP_UpdateSequence);
}

RESULT SmplMoveContact(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return ListCommand(context, request, 975, &QP_MoveContact);
}

RESULT SmplUpdateItemName(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return Run(context, request, 974, [](Command& c) { return QP_UpdateItemName(c.session, c.request.get()); });
}
