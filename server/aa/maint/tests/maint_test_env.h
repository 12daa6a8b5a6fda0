// A started archive module with its month indexes over a private folder, the events it reported, and
// conversation records of a given time with the day and month words that the searches ask for.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/aa/archive/archive_indexing.h"
#include "server/aa/archive/conversation_storage.h"
#include "server/aa/archive/tests/archive_test_env.h"
#include "server/base/dates.h"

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
    DATIM d{};
    d.wYear = static_cast<uint16_t>(year);
    d.bMonth = static_cast<uint8_t>(month - 1);
    d.bDay = static_cast<uint8_t>(day);
    d.bHour = static_cast<uint8_t>(hour);
    d.bMinute = static_cast<uint8_t>(minute);
    uint32_t secs = 0;
    KtrdateDate2Secs(&d, &secs);
    return secs;
}

inline DATIM DateOf(int year, int month, int day, int hour = 0, int minute = 0)
{
    DATIM d{};
    KtrdateSecs2Date(TimeOf(year, month, day, hour, minute), &d);
    return d;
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

class MaintTest : public arctest::ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        std::filesystem::copy_file(QPAA_CHAR_TABLES, folder_.Path("root/opt/varden/lib/kschr215.dat"),
                                   std::filesystem::copy_options::overwrite_existing);
        ClearEvents();
    }
    void TearDown() override
    {
        indexing_.reset();
        ModuleTest::TearDown();
    }
    void Start(const std::string& passphrase = "", bool withIndexes = true)
    {
        StartModule(passphrase);
        ASSERT_NE(module_, nullptr);
        module_->callback = &Collect;
        if (withIndexes) StartIndexes();
    }
    void StartIndexes()
    {
        indexing_ = std::make_unique<ArchiveIndexing>();
        ASSERT_EQ(indexing_->Start(module_), 0);
    }
    void Stop()
    {
        indexing_.reset();
        StopModule();
    }
    void Store(const std::string& record)
    {
        std::vector<uint8_t> bytes = arctest::Padded(record);
        ASSERT_EQ(QPArcStoreSession(module_, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    KSAdmin* Admin() const { return indexing_->Admin(); }
    // Hits of a word in month N's index (9999 when the month cannot be asked).
    uint32_t Count(int32_t month, const std::string& word)
    {
        std::vector<uint16_t> query(word.begin(), word.end());
        query.push_back(0);
        KSIndex* index = nullptr;
        if (Admin()->Manager()->GetIndex(month, &index) != 0) return 9999;
        uint32_t count = 0;
        const IndexLayerStatus rc = index->CountHits(query.data(), &count);
        index->Release();
        return rc == 0 ? count : 9999;
    }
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

    std::unique_ptr<ArchiveIndexing> indexing_;
};

}  // namespace mainttest
