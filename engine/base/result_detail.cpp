#include "engine/base/result_detail.h"

#include <utility>

#include "server/net/net_result_codes.h"

namespace qpenv {
namespace {

struct Noted {
    uint32_t code = 0;
    std::string text;
};

thread_local Noted t_noted;

// A request that got no reply in time was sent and not withdrawn: the agent may still carry it out.
constexpr char kNoReplyWords[] =
    "not confirmed: the agent did not answer in 30 s; it may still carry the request out (a message may "
    "still be delivered)";

}  // namespace

void NoteResultDetail(uint32_t code, std::string text)
{
    t_noted = Noted{code, std::move(text)};
}

std::string ResultDetail(uint32_t code)
{
    if (code != 0 && code == t_noted.code && !t_noted.text.empty()) return t_noted.text;
    if (code == SVTCP_ERR_READ_TIMEOUT) return kNoReplyWords;
    return {};
}

}  // namespace qpenv
