// The maintenance thread: requests first, then the timetable.
#include "server/aa/maint/archive_maintenance.h"

#include <chrono>
#include <memory>

#include "server/aa/archive/conversation_storage.h"
#include "server/aa/index/index_manager.h"
#include "server/aa/maint/archive_verify.h"
#include "server/aa/maint/maint_schedule.h"
#include "server/aa/search/module_search.h"
#include "server/aa/store/archive_codes.h"
#include "server/base/files.h"
#include "server/base/threads.h"

namespace {

constexpr uint32_t kStackSize = 98304;
constexpr uint32_t kStopPollMs = 100;

DATIM Now(const ArcMaintenance& m)
{
    if (m.settings.clock) return m.settings.clock();
    DATIM now{};
    KtrdGetLocalTime(&now);
    return now;
}

// Runs a request's task when the request is set; the flag is cleared first, so a request set while the task
// runs is carried out on the next pass.
template <typename Task>
void IfRequested(std::atomic<uint32_t>& flag, Task task)
{
    if (flag.exchange(0) != 0) task();
}

// An update that ran marks the time its successor on arrival counts from.
void Update(ArcMaintenance& m)
{
    m.module->indexAdmin->UpdateIndexes();
    m.lastUpdateEnd = std::chrono::steady_clock::now();
}

// Conversations that wait for their months' update get it AM_KSUpdateSeconds after the last one ended, so
// they become searchable soon after they are stored rather than at the next hour of the timetable.
bool UpdateDueOnArrival(const ArcMaintenance& m)
{
    const uint32_t seconds = m.module->updateSeconds;
    return seconds != 0 && m.module->indexAdmin->UpdateWaiting() &&
           std::chrono::steady_clock::now() - m.lastUpdateEnd >= std::chrono::seconds(seconds);
}

void Pass(ArcMaintenance& m, uint8_t* day)
{
    ArchiveModule* module = m.module;
    KSAdmin* admin = module->indexAdmin;
    IfRequested(module->requestVerify, [&] { ArcVerifyAndRepair(module); });
    IfRequested(module->requestUpdate, [&] { Update(m); });
    IfRequested(module->requestCompress, [&] { admin->CompressIndexes(); });
    IfRequested(module->requestRebuild, [&] { admin->RebuildIndexes(); });
    const DATIM now = Now(m);
    const ArcMaintTasks due = ArcMaintScheduleDue(module, now, day);
    if (due.expire) ArcExpireSessionsOn(module, now, ArcModuleSearchPage(module));
    if (due.update || UpdateDueOnArrival(m)) Update(m);
    if (due.compress) admin->CompressIndexes();
}

}  // namespace

ArcSearchPage ArcModuleSearchPage(ArchiveModule* module)
{
    return [module](const std::string& query, uint32_t first, uint32_t count, uint32_t* returned, char* buffer,
                    uint32_t* capacity) {
        return QPArcSearchIndexes(module, query.c_str(), static_cast<uint32_t>(query.size()), first, count,
                                  returned, buffer, capacity);
    };
}

uint32_t ArcExpireSessions(ArchiveModule* module)
{
    DATIM today{};
    KtrdGetLocalTime(&today);
    return ArcExpireSessionsOn(module, today, ArcModuleSearchPage(module));
}

uint32_t QPArcMaintenanceThread(MM_VOID thread, uintptr_t arg1, uintptr_t, uintptr_t)
{
    auto& m = *reinterpret_cast<ArcMaintenance*>(arg1);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    uint8_t day = 0;
    ArcMaintScheduleStart(m.module, Now(m), &day);
    for (;;) {
        uint32_t command = 0;
        VhbThrdGetCommand(thread, &command);
        if ((command & VHB_THREAD_CMD_STOP) != 0) break;
        Pass(m, &day);
        KtrioTimeDelay(m.settings.passMs);
    }
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_STOPPING);
    return 0;
}

RESULT ArcMaintenanceStart(ArcMaintenance** out, ArchiveModule* module, ArcMaintenanceSettings settings)
{
    if (out == nullptr || module == nullptr) return ARC_ERR_ARGUMENT;
    *out = nullptr;
    if (module->indexAdmin == nullptr) return ARC_ERR_INDEXES;
    auto m = std::make_unique<ArcMaintenance>();
    m->module = module;
    m->settings = std::move(settings);
    if (const RESULT rc = VhbThrdCreate(&m->thread, 0, ARC_MAINT_THREAD_NAME, QPArcMaintenanceThread, nullptr,
                                        kStackSize, reinterpret_cast<uintptr_t>(m.get()), 0, 0);
        rc != 0)
        return rc;
    *out = m.release();
    return 0;
}

void ArcMaintenanceStop(ArcMaintenance** maintenance)
{
    if (maintenance == nullptr || *maintenance == nullptr) return;
    std::unique_ptr<ArcMaintenance> m(*maintenance);
    *maintenance = nullptr;
    VhbThrdSetCommand(m->thread, VHB_THREAD_CMD_STOP);
    for (;;) {
        uint32_t status = 0;
        if (VhbThrdGetStatus(m->thread, &status) != 0 || (status & VHB_THREAD_STATUS_ENDED) != 0) break;
        KtrioTimeDelay(kStopPollMs);
    }
    VhbThrdDestroy(&m->thread);
}
