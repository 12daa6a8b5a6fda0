// The archive user: log-in to the archive agent's search service on a connection of its own (replies
// only), and log-out, which closes that connection at once whatever objects still use the user.
#include <cstring>

#include "engine/archive/archive_records.h"
#include "engine/events/event_record.h"
#include "engine/session/login_fields.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"
#include "server/base/blowfish.h"

using namespace qpenv;

namespace {

constexpr size_t kMaxServerAddress = 64;

// A text that wipes its bytes when it goes (the password).
struct SecretText {
    std::string text;
    ~SecretText() { BlowFishWipe(text.data(), text.size()); }
};

}  // namespace

QPResultCode QPArcLogin(const void* userId, const void* password, const void* dn, const void* server, uint16_t port,
                        QPEventCallback callback, uintptr_t context, QPArcUserHandle* handle)
{
    if (handle == nullptr) return QP_ERR_BAD_PARAMETER;
    *handle = nullptr;
    if (ApiTextIsEmpty(userId) || password == nullptr || ApiTextIsEmpty(server)) return QP_ERR_BAD_PARAMETER;
    const std::string address = ApiTextToUtf8(server);
    if (address.size() > kMaxServerAddress) return kTextDoesNotFit;
    // The address also goes into the request's Host line: no control character may end that line early.
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F) return QP_E_UNACCEPTABLE_TEXT;

    auto user = std::make_shared<ArcUser>();
    std::unique_ptr<Transport> transport;
    if (const uint32_t rc = Transport::Create(0, &transport)) return rc;
    user->transport = std::move(transport);
    user->events.callback = callback;
    user->events.context = context;
    UserRecord* events = &user->events;
    user->transport->SetWaitHandler([events] { return DeliverPlainEvent(*events, QP_EVENT_CONNECT_WAITING) != 0; });

    qpfields::FieldArray request, reply;
    {
        SecretText secret{ApiTextToUtf8(password)};
        if (const uint32_t rc = AddCredentials(ApiTextToUtf8(userId), ApiTextToUtf8(dn), secret.text, request.out()))
            return rc;
    }
    uint32_t result = 0;
    uint32_t rc = user->transport->Login(address, port, request.get(), &result, reply.out());
    if (rc == 0) rc = ArcMapCode(result);
    if (rc != 0 && rc != QP_W_LOGIN_WARNING) {
        user->transport->Disconnect();
        return rc;
    }
    MM_VOID self = ArcUsers().Add(user);
    if (self == nullptr) {
        user->transport->Disconnect();
        return kNoMemory;
    }
    user->events.self = self;
    *handle = self;
    return rc;
}

QPResultCode QPArcLogout(QPArcUserHandle* handle)
{
    if (handle == nullptr || *handle == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<ArcUser> user = ArcUsers().Find(*handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    const uint32_t rc = ArcAsk(*user, "logout", nullptr);
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard guard(user->lock);
        transport = std::move(user->transport);
    }
    // Closed now; objects still holding the user find it logged out.
    if (transport) transport->Disconnect();
    std::shared_ptr<ArcUser> last;
    ArcUsers().Release(*handle, &last);
    *handle = nullptr;
    return rc;
}
