// Start and stop of the search monitor with the agent's engine and archive module.
#include "server/aa/aa_searches.h"

#include "server/aa/aa_data.h"
#include "server/aa/search/archive_searches.h"

namespace {

ArchiveSearchMonitor* g_monitor = nullptr;

}  // namespace

RESULT AppStartArchiveSearches()
{
    return ArcSearchMonitorCreate(AppGetData()->engine, AppGetSettings()->archiveModule, &g_monitor);
}

void AppStopArchiveSearches()
{
    ArcSearchMonitorDestroy(&g_monitor);
}

ArchiveSearchMonitor* AppArchiveSearchMonitor()
{
    return g_monitor;
}
