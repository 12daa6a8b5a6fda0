/*
 * Prepares what a login tells the agent about the client and its user, and decides when a quiet
 * session needs a keep-alive. A user-agent text is checked and trimmed when it is set, and the
 * system part is added only when a login is built, so the kept text stays free of it. The
 * credentials are joined in clear, enciphered, and handed to the request's field array, which
 * holds the enciphered string from then on. No state is kept between calls.
 */
#include "engine/session/login_fields.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "engine/session/qp_session.h"
#include "engine/session/result_names.h"
#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"

namespace qpenv {
namespace {

constexpr size_t kMinAgent = 3;
constexpr size_t kMaxAgent = 33;
constexpr unsigned kCredentialsKey = 1;
constexpr auto kPingInterval = std::chrono::seconds(60);

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A string that wipes its bytes when it goes.
struct WipedText {
    std::string text;
    ~WipedText() { BlowFishWipe(text.data(), text.size()); }
};

// The Windows name and version of this machine, as the login reports them.
std::string SystemText()
{
#if defined(_WIN32)
    OSVERSIONINFOW info{};
    // GetVersionExW fails unless the structure's size is filled in first.
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const bool known = GetVersionExW(&info) != 0;
#pragma GCC diagnostic pop
    if (known) {
        const unsigned major = info.dwMajorVersion, minor = info.dwMinorVersion;
        const char* name = "Windows";
        if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
            name = minor == 0 ? "Windows 95" : minor == 10 ? "Windows 98" : minor == 90 ? "Windows ME" : "Windows";
        } else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
            if (major == 3 || major == 4) name = "Windows NT";
            else if (major == 5 && minor == 0) name = "Windows 2000";
            else if (major == 5 && minor == 1) name = "Windows XP";
            else if (major == 5 && minor == 2) name = "Windows Server 2003";
        }
        char version[32];
        // Closes the bracket that UserAgentText opens: version 5.1 gives "Windows XP; 5.1)". Two
        // ten-digit numbers would take 25 bytes with the terminator, so 32 are enough.
        std::snprintf(version, sizeof version, "; %u.%u)", major, minor);
        return std::string(name) + version;
    }
#endif
    return "Windows; ?)";
}

}  // namespace

uint32_t CheckUserAgent(const std::string& text, size_t units, std::string* agent)
{
    if (text.empty()) return QP_ERR_BAD_PARAMETER;
    // Counted before the trailing blanks are cut: "a/b" followed by 31 blanks is 34 units and
    // refused.
    if (units < kMinAgent || units > kMaxAgent) return QP_E_UNACCEPTABLE_TEXT;
    std::string cut = text;
    while (!cut.empty() && IsBlank(cut.back())) cut.pop_back();
    // A text of blanks alone is empty by now and fails here for want of a "/".
    if (cut.find('/') == std::string::npos) return QP_E_UNACCEPTABLE_TEXT;
    for (char c : cut)
        if (IsBlank(c) || c == '(' || c == ')' || c == ';') return QP_E_UNACCEPTABLE_TEXT;
    *agent = std::move(cut);
    return 0;
}

std::string UserAgentText(const std::string& agent)
{
    return agent + " (" + SystemText();
}

uint32_t AddCredentials(const std::string& user, const std::string& dn, const std::string& password, FIELD** fields)
{
    WipedText clear;
    // Reserved at once, so that no grown copy of the clear text is left behind unwiped.
    clear.text.reserve(user.size() + dn.size() + password.size() + 2);
    clear.text.append(user).append(":").append(dn).append(":").append(password);
    // The two colons count too: the three texts may have 1149 bytes together.
    if (clear.text.size() > kMaxCredentials) return kTextDoesNotFit;
    char* sealed = nullptr;
    if (const RESULT rc = EncryptEncodeAttribute(kCredentialsKey, clear.text.c_str(), &sealed)) return rc;
    const size_t length = std::strlen(sealed);
    const RESULT rc = AddField(fields, "QP_A_PARM1", length + 1 <= 0xFFFF ? static_cast<uint16_t>(length + 1) : 0,
                               FM_PLAIN, 0, reinterpret_cast<uintptr_t>(sealed), FT_SZ);
    // Once added, the string belongs to the array; only a failed add leaves it to be freed here.
    if (rc != 0) MemFree_t(&sealed);
    return rc;
}

bool PingDue(uint32_t serverBuild, std::chrono::steady_clock::time_point lastExchange,
             std::chrono::steady_clock::time_point now)
{
    // Exactly 60 seconds is not yet due. Build 0, kept when the agent named none, gets no ping.
    return serverBuild >= 1 && now - lastExchange > kPingInterval;
}

}  // namespace qpenv
