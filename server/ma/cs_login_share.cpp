// The handler threads' share for logins: a counter of logins in progress, and one log line when the share
// first refuses a login and one when logins are taken again (with the number refused meanwhile).
#include "server/ma/cs_login_share.h"

#include <atomic>
#include <mutex>

#include "server/ma/agent_messages.h"
#include "server/net/tcp_agent/tcp_agent.h"

namespace {

std::atomic<uint32_t> g_inProgress{0};
std::mutex g_episodeLock;
uint32_t g_refusedInEpisode = 0;  // refusals since the share last had room; guarded by g_episodeLock

uint32_t CurrentLimit()
{
    uintptr_t handlers = 0;
    TcpAGetOption(TCPA_GET_HANDLERS, &handlers);
    return handlers / 2 > 0 ? uint32_t(handlers / 2) : 1;
}

}  // namespace

LoginShareSlot::LoginShareSlot()
{
    const uint32_t limit = CurrentLimit();
    uint32_t now = g_inProgress.load();
    while (now < limit && !g_inProgress.compare_exchange_weak(now, now + 1)) {
    }
    held_ = now < limit;
    if (held_) return;
    std::lock_guard guard(g_episodeLock);
    if (g_refusedInEpisode++ == 0) AppLogFormat(1, "SPL", MSG_LOGIN_SHARE_FULL, unsigned(limit));
}

LoginShareSlot::~LoginShareSlot()
{
    Release();
}

void LoginShareSlot::Release()
{
    if (!held_) return;
    held_ = false;
    g_inProgress.fetch_sub(1);
    std::lock_guard guard(g_episodeLock);
    if (g_refusedInEpisode != 0) AppLogFormat(2, "SPL", MSG_LOGIN_SHARE_FREE, unsigned(g_refusedInEpisode));
    g_refusedInEpisode = 0;
}
