// A started archive module with its month indexes over a private folder, the events it reported, and
// conversation records of a given time with the day and month words that the searches ask for.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "server/aa/archive/tests/archive_test_env.h"
#include "server/base/dates.h"
#include "server/base/tests/date_test_util.h"

namespace mainttest {

// What the module reported (any thread).
inline std::mutex g_eventsLock;
inline std::vector<ArcEventRecord> g_events;
inline std::vector<std::string> g_eventTexts;

inline void Collect(uint32_t, const ArcEventRecord* record)
{
    std::lock_guard<std::mutex> hold(g_eventsLock);
    g_events.push_back(*record);
    g_eventTexts.emplace_back(record->text != nullptr ? record->text : "");
}

// Seconds since 1970 of a local date and time, as the conversation records carry them.
inline uint32_t TimeOf(int year, int month, int day, int hour = 0, int minute = 0)
{
    const DATIM d = date_test::Ymd(year, month, day, hour, minute);
    uint32_t secs = 0;
    KtrdateDate2Secs(&d, &secs);
    return secs;
}

// A conversation of `time` whose one message says `words`, with sid number `n` (outside the sid's first
// group, which the store replaces by the store time: keys stay apart within one second).
inline std::string Record(uint32_t time, uint32_t n, const std::string& words)
{
    DATIM d{};
    KtrdateSecs2Date(time, &d);
    char hex[9], sid[64], date[64];
    std::snprintf(hex, sizeof hex, "%08X", time);
    std::snprintf(sid, sizeof sid, "[00112233-44556677-%08X-CCDD-EEFF]", n);
    std::snprintf(date, sizeof date, "<qpsd d=\"d%u\" m=\"m%u\" />", unsigned(d.bDay), unsigned(d.bMonth + 1));
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><conv time=\"") + hex + "\" cid=\"c1\" sid=\"" +
           sid + "\" >" + date + "<part><usr uid=\"a\" dn=\"cn=a\" pidx=\"1\" /></part><evt type=\"6\" time=\"" +
           hex + "\" pidx=\"1\"><txt>" + words + "</txt></evt></conv>";
}

class MaintTest : public arctest::IndexedModuleTest {
protected:
    void SetUp() override
    {
        IndexedModuleTest::SetUp();
        ClearEvents();
    }
    void Start(const std::string& passphrase = "", bool withIndexes = true)
    {
        IndexedModuleTest::Start(passphrase, &Collect, withIndexes);
    }
    void Store(const std::string& record) { StoreRecord(record); }
    KSAdmin* Admin() const { return indexing_->Admin(); }
    std::vector<uint32_t> Events()
    {
        std::lock_guard<std::mutex> hold(g_eventsLock);
        std::vector<uint32_t> out;
        for (const ArcEventRecord& e : g_events) out.push_back(e.event);
        return out;
    }
    void ClearEvents()
    {
        std::lock_guard<std::mutex> hold(g_eventsLock);
        g_events.clear();
        g_eventTexts.clear();
    }
    // The text of the last event `event`, "" when none came.
    std::string EventText(uint32_t event)
    {
        std::lock_guard<std::mutex> hold(g_eventsLock);
        std::string text;
        for (size_t i = 0; i < g_events.size(); ++i)
            if (g_events[i].event == event) text = g_eventTexts[i];
        return text;
    }
};

}  // namespace mainttest
