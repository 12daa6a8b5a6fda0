// The archive module's start and stop, its events and the agent's counters.
#include "server/aa/aa_archive.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/aa/archive/archive_indexing.h"
#include "server/aa/maint/archive_maintenance.h"
#include "server/aa/store/archive_error_map.h"
#include "server/aa/store/archive_module.h"
#include "server/aa/store/archive_result_codes.h"
#include "server/base/blowfish.h"
#include "server/base/date_pattern.h"
#include "server/base/field_allocator.h"
#include "server/engine/engine_fields.h"

namespace {

// The running module's month indexes and its maintenance thread, from its start to its stop.
std::unique_ptr<ArchiveIndexing> g_indexing;
// A plain pointer, set by ArcMaintenanceStart and given back through ArcMaintenanceStop, not by
// delete.
ArcMaintenance* g_maintenance = nullptr;

struct ArchiveMapping {
    uint32_t event;
    uint32_t message;
};

// Event code to message number. 1031 stands three times; the last row wins.
const ArchiveMapping g_stArchiveMappings[] = {
    {1001, 967},  {1002, 968},  {1003, 969},  {1004, 970},  {1005, 971},  {1006, 972},  {1007, 973},
    {1008, 974},  {1009, 975},  {1010, 976},  {1011, 977},  {1012, 978},  {1013, 979},  {1014, 980},
    {1015, 981},  {1016, 982},  {1017, 983},  {1018, 984},  {1019, 985},  {1020, 986},  {1021, 987},
    {1022, 988},  {1023, 989},  {1024, 990},  {1025, 991},  {1026, 992},  {1027, 993},  {1028, 994},
    {1029, 995},  {1030, 996},  {1031, 997},  {1031, 998},  {1031, 999},  {1032, 1000}, {1033, 1001},
    {1034, 1002}, {1035, 1003}, {1036, 1004}, {1037, 1008}, {1038, 1005}, {1039, 1006}, {1040, 1007},
    {1041, 1342}, {0, 0},
};

// The scan does not stop at a match, which is how the last row wins: 1031 gives 999. An event
// without a row gives 0, which AppArcCallback takes as nothing to log. The row with event 0 ends
// the table, so new rows go before it.
uint32_t MessageOf(uint32_t event)
{
    uint32_t message = 0;
    for (const auto* row = g_stArchiveMappings; row->event != 0; ++row)
        if (row->event == event) message = row->message;
    return message;
}

// The date of a time in seconds written as hexadecimal digits, by the agent's date picture.
std::string DateOf(const char* hexSeconds)
{
    char date[128] = {};
    // Parsing stops at the first character that is not a hexadecimal digit: "3C" is 60 seconds,
    // and text without digits counts as 0.
    const auto seconds = static_cast<uint32_t>(std::strtoul(hexSeconds, nullptr, 16));
    KtrdFormatSecs(AppGetMessageTable()[MSG_AA_DATE_PICTURE], seconds, date, sizeof date, nullptr, nullptr, nullptr, 0);
    return date;
}

bool Fits(const std::string& text) { return text.size() <= AA_MODULE_SETTING_MAX; }

}  // namespace

// Turns the field list into name and value pairs, in list order and with duplicates kept. The list
// ends at a null tag, and a null list succeeds with no pairs. On a refusal the pairs gathered so
// far remain in *pairs, so the caller has to wipe them then too.
RESULT AppBuildModulePairs(FIELD* list, AaModulePairs* pairs, std::string* refused)
{
    pairs->clear();
    for (FIELD* f = list; f != nullptr && f->tag != nullptr; ++f) {
        if (!engine_fields::IsTextField(*f)) continue;
        const std::string text(engine_fields::TextOf(*f));
        std::pair<std::string, std::string> pair;
        if (std::strcmp(f->tag, "vqpModuleSettings") == 0) {
            // Only the first colon separates, so a value may contain more: "dir:C:/arc" gives
            // "dir" and "C:/arc". Without a colon the whole text is the name and the value is
            // empty.
            const size_t colon = text.find(':');
            pair.first = text.substr(0, colon);
            if (colon != std::string::npos) pair.second = text.substr(colon + 1);
        } else {
            // For other text fields the tag itself is the setting's name.
            pair = {f->tag, text};
        }
        if (!Fits(pair.first) || !Fits(pair.second)) {
            *refused = pair.first.substr(0, 64);
            return ARCP_ERR_PROGRAMMER;
        }
        pairs->push_back(std::move(pair));
    }
    return 0;
}

// Starts the module, then the indexes, then maintenance, each needing the one before. The globals
// and config.archiveModule are set only when all three have started, so AppStopArchiveModule finds
// either a complete set or a null module.
RESULT AppStartArchiveModule()
{
    auto& config = *AppGetSettings();
    AaModulePairs pairs;
    std::string refused;
    RESULT rc = AppBuildModulePairs(config.moduleSettings, &pairs, &refused);
    if (rc != 0) {
        // Never the value: it may be the passphrase.
        AppLogFormat(1, "ARC", MSG_AA_SETTING_TOO_LONG, refused.c_str());
    } else {
        std::vector<ArcModuleSetting> settings;
        // The settings hold pointers into the strings of pairs, so pairs must not grow or change
        // until QPArcModuleStart has returned.
        for (const auto& [name, value] : pairs) settings.push_back({name.c_str(), value.c_str()});
        ArchiveModule* module = nullptr;
        rc = ArcMapModuleError(QPArcModuleStart(&module, AppGetData()->programFolder, settings.data(),
                                                uint32_t(settings.size()), &AppArcCallback));
        if (rc == 0) {
            auto indexing = std::make_unique<ArchiveIndexing>();
            rc = ArcMapModuleError(indexing->Start(module));
            if (rc == 0) rc = ArcMapModuleError(ArcMaintenanceStart(&g_maintenance, module));
            if (rc == 0) {
                g_indexing = std::move(indexing);
                config.archiveModule = module;
            } else {
                // The indexes were started on the module, so they are destroyed before it stops.
                indexing.reset();
                QPArcModuleStop(module);
            }
        }
    }
    // Runs after success and failure alike, because a value may be the passphrase. It cannot move
    // above the start call, whose settings point at these bytes.
    for (auto& [name, value] : pairs) BlowFishWipe(value.data(), value.size());
    return rc;
}

void AppStopArchiveModule()
{
    auto& config = *AppGetSettings();
    // Freed ahead of the null test, so the settings go even if the module did not start.
    FreeFields(&config.moduleSettings);
    if (config.archiveModule == nullptr) return;
    // The reverse of the start order: maintenance and indexes both work on the module, which
    // therefore stops last. Clearing the pointer afterwards makes a second call harmless to the
    // module.
    ArcMaintenanceStop(&g_maintenance);
    g_indexing.reset();
    QPArcModuleStop(config.archiveModule);
    config.archiveModule = nullptr;
}

void AppArcCallback(uint32_t kind, const ArcEventRecord* record)
{
    if (record == nullptr || (kind != ARC_EVENT_ERROR && kind != ARC_EVENT_INFO)) return;
    const uint32_t message = MessageOf(record->event);
    if (message == 0) return;
    // Errors are logged at level 1 whatever level the record has. Information keeps its own level
    // and reports code 0.
    const uint16_t level = kind == ARC_EVENT_ERROR ? 1 : record->level;
    const unsigned code = kind == ARC_EVENT_ERROR ? unsigned(record->code) : 0u;
    const char* text = record->text != nullptr ? record->text : "";
    // The built-in text decides the arguments: a code first when it shows one, the text after it.
    if (message == MSG_AA_EXPIRING_OLDER_THAN)
        AppLogFormat(level, "ARC", message, DateOf(text).c_str());
    else if (std::strstr(AppGetMessageTable()[message], "%r1") != nullptr)
        AppLogFormat(level, "ARC", message, code, text);
    else
        AppLogFormat(level, "ARC", message, text);
}

void AppUpdateCounters(uint16_t code)
{
    // Both are references, so the additions land in the application's data. Archived sessions and
    // archive failures go to ownCounters, the other known codes to counters, and an unknown code
    // changes nothing.
    auto& c = AppGetData()->counters;
    auto& own = AppGetData()->ownCounters;
    switch (code) {
        case AA_COUNT_LOGIN: ShellCountLogin(c); break;
        case AA_COUNT_LOGOUT: ShellCountLogout(c); break;
        case AA_COUNT_REQUEST_OK: c.requests++; break;
        case AA_COUNT_REQUEST_FAILED: c.requestErrors++; break;
        case AA_COUNT_ARCHIVED: own.archivedSessions++; break;
        case AA_COUNT_SEARCH: c.searches++; break;
        case AA_COUNT_ARCHIVE_FAILED: own.archiveFailures++; break;
        default: break;
    }
}
