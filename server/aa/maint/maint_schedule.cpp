// The maintenance timetable.
#include "server/aa/maint/maint_schedule.h"

#include <algorithm>

namespace {

// Hours never wrap back into the day: a huge interval just waits for the next day.
uint16_t Later(uint16_t hour, uint16_t hours)
{
    // The sum is taken in 32 bits and capped before narrowing: 9 + 65535 gives 65535, where plain
    // 16-bit arithmetic would give hour 8.
    return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{hour} + hours, 0xFFFF));
}

}  // namespace

void ArcMaintScheduleStart(ArchiveModule* module, const DATIM& now, uint8_t* day)
{
    module->nextGeneralHour = Later(now.bHour, module->generalInterval);
    module->nextUpdateHour = Later(now.bHour, module->updateInterval);
    module->nextCompressHour = Later(now.bHour, module->compressInterval);
    *day = now.bDay;
}

ArcMaintTasks ArcMaintScheduleDue(ArchiveModule* module, const DATIM& now, uint8_t* day)
{
    // The reset comes before the hour checks, so a task whose delay equals the current hour is due
    // in this same call.
    if (now.bDay != *day) {
        module->nextGeneralHour = module->generalDelay;
        module->nextUpdateHour = module->updateDelay;
        module->nextCompressHour = module->compressDelay;
        *day = now.bDay;
    }
    ArcMaintTasks due;
    if (module->nextGeneralHour == now.bHour) {
        due.expire = module->expireDays != 0;
        // Moves on even when expiry is off; 2 becomes 26, which matches no hour until the day
        // changes.
        module->nextGeneralHour = Later(module->nextGeneralHour, 24);
    }
    if (module->nextUpdateHour == now.bHour) {
        due.update = true;
        // Advancing at once keeps later passes in the same hour from repeating the update: with
        // interval 4, 13 leads to 17, 21, then 25, which waits for the reset.
        module->nextUpdateHour = Later(module->nextUpdateHour, module->updateInterval);
    }
    if (module->nextCompressHour == now.bHour) {
        due.compress = true;
        module->nextCompressHour = Later(module->nextCompressHour, module->compressInterval);
    }
    return due;
}
