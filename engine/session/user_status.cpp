// The user's own presence as the agent shows it to others ("setstatus").
#include "engine/cache/presence.h"
#include "engine/conference/conference_record.h"
#include "engine/session/qp_session.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"

using namespace qpenv;

// Sends the new presence to the agent first and updates the engine's own presence record only once
// the request has succeeded. The status number travels as decimal text, and an empty text or
// auto-reply is left out of the request. The lock is held just long enough to copy the DN and is
// released before QPStatusSet.
QPResultCode QPSetUserStatus(QPUserHandle handle, uint16_t status, const void* text, const void* autoReply)
{
    auto user = UserOf(handle);
    if (!user) return kMissingArgument;
    qpclient::Fields fields{qpclient::Field::Text("QP_A_SZ_STATUS", std::to_string(status))};
    const std::string statusText = ApiTextToUtf8(text);
    if (!statusText.empty()) fields.push_back(qpclient::Field::Text("QP_A_SZ_STATUS_TEXT", statusText));
    const std::string reply = ApiTextToUtf8(autoReply);
    if (!reply.empty()) fields.push_back(qpclient::Field::Text("QP_A_SZ_MESSAGE_BODY", reply));
    if (const QPResultCode rc = SendConferenceRequest(*user, "setstatus", fields)) return rc;
    std::string dn;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        dn = user->dn;
    }
    QPStatusSet(*user, dn, status, statusText);
    return 0;
}
