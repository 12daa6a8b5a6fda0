// Audit lines of archive searches and reads.
#include "server/aa/arcp/arcp_audit.h"

#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/base/event_log.h"
#include "server/ma/agent_shell/shell_messages.h"

namespace {

// The stamped line may not pass 255 bytes (a longer one would be lost): the text is cut to fit.
constexpr size_t kTextMax = 220;

void Write(const char* line)
{
    std::string text = line;
    if (text.size() > kTextMax) {
        size_t cut = kTextMax - 3;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text = text.substr(0, cut) + "...";
    }
    ZdpLogWriteText(AppGetData()->log, ZDP_LOG_LEVEL_NORMAL, "APL", text.c_str(), 0);
}

}  // namespace

void ArcpAuditSearch(const ArcpSession& session, uint32_t number, const std::string& criteria)
{
    char line[1024];
    AppFormat(line, sizeof line, MSG_AA_ARCP_AUDIT_SEARCH, std::to_string(number).c_str(), session.dn.c_str(),
              session.address.c_str(), criteria.c_str());
    Write(line);
}

void ArcpAuditRead(const ArcpSession& session, const std::string& conversation)
{
    char line[1024];
    AppFormat(line, sizeof line, MSG_AA_ARCP_AUDIT_READ, session.dn.c_str(), session.address.c_str(),
              conversation.c_str());
    Write(line);
}
