#include "server/aa/store/archive_events.h"

void ArcReportEvent(ArcEventCallback callback, uint32_t kind, uint32_t source, uint32_t event, uint16_t level,
                    const char* text, RESULT code)
{
    if (!callback || (kind != ARC_EVENT_ERROR && kind != ARC_EVENT_INFO)) return;
    // Null text becomes an empty string; an info report carries code 0 whatever was passed.
    const ArcEventRecord record{source, event, level, text ? text : "", kind == ARC_EVENT_ERROR ? code : RESULT{0}};
    callback(kind, &record);
}
