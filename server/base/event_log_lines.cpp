// Adding lines to the event log: the stamp (time, thread number, category), the escaping of control
// characters in the text, the level filter and the bounded wait for room in the ring.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "server/base/date_pattern.h"
#include "server/base/event_log_internal.h"
#include "server/base/memory_manager.h"
#include "server/base/message_format.h"
#include "server/base/result_codes.h"
#include "server/base/threads.h"

namespace zdplog {

namespace {

// A full or busy ring is tried this often, this far apart, before a line is given up as lost.
constexpr int kQueueTries = 50;
constexpr uint32_t kQueueRetryMs = 100;
constexpr size_t kCategoryMax = 3;
constexpr size_t kMessageTextSize = 400;

// Splits the level word into the level and the record kind.
uint16_t KindOf(uint16_t* level)
{
    uint16_t kind = ZDP_LOG_KIND_BOTH;
    if (*level & ZDP_LOG_DISPLAY_ONLY)
        kind = ZDP_LOG_KIND_DISPLAY;
    else if (*level & ZDP_LOG_DISK_ONLY)
        kind = ZDP_LOG_KIND_DISK;
    *level = static_cast<uint16_t>(*level & ~(ZDP_LOG_DISPLAY_ONLY | ZDP_LOG_DISK_ONLY));
    return kind;
}

// Stamps and queues a line of a log that is locked by the caller.
RESULT QueueLine(ZDP_LOG& log, uint16_t kind, const char* category, const char* text, size_t length)
{
    char line[ZDP_LOG_LINE_MAX + 1];
    size_t lineLength = 0;
    const RESULT rc = BuildLine(log, category, text, length, line, &lineLength);
    if (rc != QP_OK) return rc;
    return QueueRecord(log, line, static_cast<uint16_t>(lineLength), kind);
}

// Copies `text` into `out` (at most `room` bytes) with the control characters escaped, so that no text
// (a user ID, a path off the wire) can end a line, start a forged one or steer a terminal: CR, LF and tab
// as \r \n \t, the other C0 controls, DEL and the two bytes of a C1 control (U+0080-U+009F in UTF-8) as
// \xHH. An escaped text longer than the room is cut before the escape that would not fit. Returns the
// bytes written.
size_t AppendEscaped(std::string_view text, char* out, size_t room)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t written = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) <= 0x9F &&
                        static_cast<uint8_t>(text[i + 1]) >= 0x80;
        char piece[8];
        size_t size = 0;
        if (c == '\r' || c == '\n' || c == '\t') {
            piece[0] = '\\';
            piece[1] = c == '\r' ? 'r' : c == '\n' ? 'n' : 't';
            size = 2;
        } else if (c < 0x20 || c == 0x7F || c1) {
            for (size_t k = 0; k < (c1 ? 2u : 1u); ++k) {
                const auto b = static_cast<uint8_t>(text[i + k]);
                piece[size++] = '\\';
                piece[size++] = 'x';
                piece[size++] = kHex[b >> 4];
                piece[size++] = kHex[b & 15];
            }
            if (c1) ++i;
        } else {
            piece[0] = static_cast<char>(c);
            size = 1;
        }
        if (written + size > room) break;
        std::memcpy(out + written, piece, size);
        written += size;
    }
    return written;
}

}  // namespace

RESULT BuildLine(const ZDP_LOG& log, const char* category, const char* text, size_t length, char* line,
                 size_t* lineLength)
{
    DATIM now{};
    log.clock->Now(&now);
    char stamp[64];
    KtrdFormatDatim(log.timePattern, &now, stamp, sizeof stamp, nullptr, 0);
    char head[96];
    const size_t categoryLength = category != nullptr ? strnlen(category, kCategoryMax) : 0;
    int headLength =
        std::snprintf(head, sizeof head, "%s %03X ", stamp, static_cast<unsigned>(VhbThrdId() & 0xFFF));
    if (categoryLength > 0)
        headLength += std::snprintf(head + headLength, sizeof head - static_cast<size_t>(headLength), "%.*s ",
                                    static_cast<int>(categoryLength), category);
    const size_t textLength = text != nullptr ? strnlen(text, length != 0 ? length : SIZE_MAX) : 0;
    if (static_cast<size_t>(headLength) + textLength > ZDP_LOG_LINE_MAX) return ZDPLOG_ERR_TOO_LONG;
    std::memcpy(line, head, static_cast<size_t>(headLength));
    const size_t total = static_cast<size_t>(headLength) +
                         AppendEscaped(std::string_view(text != nullptr ? text : "", textLength), line + headLength,
                                       ZDP_LOG_LINE_MAX - static_cast<size_t>(headLength));
    line[total] = '\0';
    *lineLength = total;
    return QP_OK;
}

RESULT QueueRecord(ZDP_LOG& log, const char* data, uint16_t length, uint16_t kind)
{
    RESULT rc = QP_OK;
    for (int attempt = 1;; ++attempt) {
        rc = ZdpLogQueueWrite(log.ring, data, length, kind);
        if (rc != ZDPLOG_ERR_FULL && rc != ZDPLOG_ERR_BUSY) return rc;
        if (attempt == kQueueTries) break;
        // Room comes as soon as the writer takes a record out: the pause is only for a held-up writer.
        if (rc != ZDPLOG_ERR_FULL || !AwaitRoom(log, kQueueRetryMs)) log.clock->Delay(kQueueRetryMs);
    }
    if (kind & ZDP_LOG_KIND_BOTH) {
        log.lostPending.fetch_add(1);
        log.lostTotal.fetch_add(1);
    }
    return rc;
}

}  // namespace zdplog

RESULT ZdpLogWriteText(MM_VOID log, uint16_t level, const char* category, const char* text, size_t length)
{
    if (log == nullptr) return ZDPLOG_ERR_NO_LOG;
    KtrmmLockGuard<ZDP_LOG> locked(log);
    if (!locked) return ZDPLOG_ERR_LOCK;
    const uint16_t kind = zdplog::KindOf(&level);
    if (locked->level.load() < level) return QP_OK;
    return zdplog::QueueLine(*locked.get(), kind, category, text, length);
}

RESULT ZdpLogWriteMessageV(MM_VOID log, uint16_t level, const char* category, MM_VOID language,
                           uint16_t number, va_list args)
{
    if (log == nullptr) return ZDPLOG_ERR_NO_LOG;
    KtrmmLockGuard<ZDP_LOG> locked(log);
    if (!locked) return ZDPLOG_ERR_LOCK;
    const uint16_t kind = zdplog::KindOf(&level);
    if (locked->level.load() < level) return QP_OK;
    char text[zdplog::kMessageTextSize];
    size_t length = 0;
    const RESULT rc = ZdpLangFormatMessageV(language, text, sizeof text, number, &length, args);
    if (rc != QP_OK) return rc;
    return zdplog::QueueLine(*locked.get(), kind, category, text, 0);
}

RESULT ZdpLogWriteMessage(MM_VOID log, uint16_t level, const char* category, MM_VOID language,
                          unsigned number, ...)
{
    if (number > 0xFFFF) return ZDPLANG_ERR_NO_MESSAGE;
    va_list args;
    va_start(args, number);
    const RESULT rc =
        ZdpLogWriteMessageV(log, level, category, language, static_cast<uint16_t>(number), args);
    va_end(args);
    return rc;
}

RESULT ZdpLogCycle(MM_VOID log)
{
    if (log == nullptr) return ZDPLOG_ERR_NO_LOG;
    KtrmmLockGuard<ZDP_LOG> locked(log);
    if (!locked) return ZDPLOG_ERR_LOCK;
    return zdplog::QueueRecord(*locked.get(), nullptr, 0, ZDP_LOG_KIND_NEW_FILE);
}
