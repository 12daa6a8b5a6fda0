// One archive search as the archive client asks it.
#include "common/wire/arc_search_client.h"

#include <algorithm>

#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"

namespace qpwire {

namespace {

// The pauses between asks for a page that is not ready yet: the first, and the longest it grows to.
constexpr int kFirstPollMs = 2;
constexpr int kLongestPollMs = 100;

std::string Ciphered(bool seal, const std::string& text)
{
    char* out = nullptr;
    if ((seal ? EncryptEncodeAttribute(2, text.c_str(), &out) : DecodeDecryptAttribute(2, text.c_str(), &out)) != 0)
        return {};
    std::string s = out;
    MemFree_t(&out);
    return s;
}

}  // namespace

std::string SealedText(const std::string& text) { return Ciphered(true, text); }
std::string OpenedText(const std::string& text) { return Ciphered(false, text); }

bool ArcLoginAccepted(const std::optional<Reply>& reply)
{
    return reply && reply->Result() && (*reply->Result() == 0 || *reply->Result() == 0xD10B);
}

Fields ArcSearchFields(const ArcQuery& q)
{
    Fields query{Field::Number("QP_A_UW_SEARCH_TYPE", 1), Field::Number("QP_A_UD_ARC_MAX_HITS", q.max),
                 Field::Number("QP_A_UD_ARC_START", 1), Field::Number("QP_A_UD_ARC_FINISH", std::min(q.page, q.max)),
                 Field::Text("QP_A_SZ_START_TIME", std::to_string(q.from)),
                 Field::Text("QP_A_SZ_END_TIME", std::to_string(q.to))};
    if (!q.userId.empty()) query.push_back(Field::Text("QP_A_SZ_USERID", SealedText(q.userId)));
    for (const std::string& dn : q.dns) query.push_back(Field::Text("QP_A_SZ_USERID", SealedText(dn)));
    if (!q.text.empty()) query.push_back(Field::Text("QP_A_SZ_MESSAGE_BODY", SealedText(q.text)));
    return query;
}

uint32_t ArcPageState(const Reply& reply)
{
    const Field* status = Find(reply.fields, "QP_A_UW_STATUS");
    return status != nullptr ? status->number : 0;
}

std::optional<Reply> AwaitArcPage(Session& session, uint32_t id, std::chrono::steady_clock::time_point until,
                                  std::string* error)
{
    // A page is mostly ready within a few milliseconds: it is asked for again soon, then less often.
    int pauseMs = kFirstPollMs;
    for (;;) {
        auto reply = session.Call("getarcresults", {Field::Number("QP_A_UD_OBJECT_ID", id)}, error);
        if (!reply || reply->Result() != 0u) return reply;
        const uint32_t state = ArcPageState(*reply);
        if ((state != kArcPending && state != kArcRunning) || std::chrono::steady_clock::now() >= until) return reply;
        session.Poll(pauseMs);
        pauseMs = std::min(pauseMs * 2, kLongestPollMs);
    }
}

}  // namespace qpwire
