// The system's message catalogue and the process locale: gettext on Linux; in the Windows flavour there
// is no catalogue and every text stays English.
#include <clocale>
#include <cstdio>
#include <string>

#if !defined(_WIN32)
#include <libintl.h>
#endif

#include "server/base/language.h"
#include "server/base/language_internal.h"
#include "server/base/result_codes.h"
#include "server/base/system_paths.h"

namespace {

// The locale category whose name decides the language (the Windows C runtime has no LC_MESSAGES).
#if defined(LC_MESSAGES)
constexpr int kMessagesCategory = LC_MESSAGES;
#else
constexpr int kMessagesCategory = LC_ALL;
#endif

}  // namespace

namespace zdplang {

const char* CatalogueLookup(const char* english)
{
#if defined(_WIN32)
    return english;
#else
    // The empty key is the catalogue's header entry, never a message.
    if (english == nullptr || english[0] == '\0') return english;
    return gettext(english);
#endif
}

}  // namespace zdplang

RESULT ZdpLangBindDomain(const char* domain, const char* folder)
{
    if (domain == nullptr || domain[0] == '\0') return ZDPLANG_ERR_NULL_OUTPUT;
    std::setlocale(LC_ALL, "");
#if defined(_WIN32)
    (void)folder;
    return QP_OK;
#else
    const std::string path = QpSystemPath(folder != nullptr ? folder : ZDP_LANG_LOCALE_FOLDER);
    if (bindtextdomain(domain, path.c_str()) == nullptr) return KTRMM_ERR_MEMORY;
    if (textdomain(domain) == nullptr) return KTRMM_ERR_MEMORY;
    return QP_OK;
#endif
}

RESULT ZdpLangGetLocaleLanguage(char* buffer)
{
    if (buffer == nullptr) return QP_OK;
    const char* code = ZdpLangLocaleToCode(std::setlocale(kMessagesCategory, nullptr));
    std::snprintf(buffer, ZDP_LANG_CODE_SIZE, "%s", code);
    return QP_OK;
}
