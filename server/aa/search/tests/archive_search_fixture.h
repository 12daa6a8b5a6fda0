// A running archive module with its month indexes, conversations stored through conversation storage, an
// injected clock, the search monitor over them and helpers that build and read the search requests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/aa/archive/archive_indexing.h"
#include "server/aa/archive/conversation_storage.h"
#include "server/aa/archive/tests/archive_test_env.h"
#include "server/aa/search/archive_search_tags.h"
#include "server/aa/search/archive_searches.h"
#include "server/aa/search/index_search.h"
#include "server/base/dates.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

namespace searchtest {

// Runs searches against a started archive module and its month indexes, with the clock replaced by
// g_now. Store sends records through conversation storage, Update brings them into the indexes and
// StartMonitor starts the searching; a test calls them in that order when its search must find
// what it stored. A Request then goes through Create, which gives the search's number, and Fetch
// or Await turns the reply for that number into a Page. The clock is atomic because a test moves
// it while the monitor runs.
inline std::atomic<uint32_t> g_now{0};
inline uint32_t TestNow()
{
    return g_now.load();
}

// Takes months from 1, while DATIM counts them from 0: August is passed as 8 and stored as 7.
// Minutes and seconds stay 0, so equal arguments give equal seconds.
inline uint32_t Secs(uint16_t year, int month, int day, int hour = 12)
{
    DATIM d{};
    d.wYear = year;
    d.bMonth = static_cast<uint8_t>(month - 1);
    d.bDay = static_cast<uint8_t>(day);
    d.bHour = static_cast<uint8_t>(hour);
    uint32_t secs = 0;
    KtrdateDate2Secs(&d, &secs);
    return secs;
}

inline std::string Enciphered(const std::string& text)
{
    char* out = nullptr;
    EXPECT_EQ(EncryptEncodeAttribute(2, text.c_str(), &out), 0);
    // The text is copied before MemFree_t gives the buffer back. A failed call fails the test and
    // yields an empty string.
    std::string s = out != nullptr ? out : "";
    MemFree_t(&out);
    return s;
}

inline std::string Deciphered(std::string_view text)
{
    char* out = nullptr;
    EXPECT_EQ(DecodeDecryptAttribute(2, std::string(text).c_str(), &out), 0);
    std::string s = out != nullptr ? out : "";
    MemFree_t(&out);
    return s;
}

// A conversation record as the messaging agent writes it: one participant and one message.
inline std::string Record(uint32_t time, int serial, const std::string& uid, const std::string& dn,
                          const std::string& words)
{
    // Eight hexadecimal digits and the final zero need 9 bytes. The id has 38 characters with its
    // brackets, hence 39. Masking the serial to 16 bits keeps its last group at four digits.
    char t[9], sid[39];
    std::snprintf(t, sizeof t, "%08X", time);
    std::snprintf(sid, sizeof sid, "[%08X-11111111-22222222-3333-%04X]", time, serial & 0xFFFF);
    DATIM day{};
    KtrdateSecs2Date(time, &day);
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><conv time=\"") + t + "\" cid=\"c" +
           std::to_string(serial) + "\" sid=\"" + sid + "\" ><qpsd d=\"d" + std::to_string(day.bDay) +
           "\" m=\"m" + std::to_string(day.bMonth + 1) + "\" /><part><usr uid=\"" + uid + "\" dn=\"" + dn +
           "\" pidx=\"1\" /></part><evt type=\"6\" time=\"" + t + "\" pidx=\"1\"><txt>" + words +
           "</txt></evt></conv>";
}

// The request of "/searcharchive": numbers plain, the query fields as the client sends them.
struct Request {
    // Owns the fields until Create releases them. The helpers below return the request itself so
    // that calls can be chained, and the fields keep the order of the calls.
    engine_fields::FieldArray fields;
    Request& Number(const char* tag, uint32_t value, uint8_t type = FT_UD)
    {
        EXPECT_EQ(AddField(fields.out(), tag, 0, FM_PLAIN, 0, value, type), 0);
        return *this;
    }
    Request& Text(const char* tag, const std::string& text)
    {
        EXPECT_EQ(engine_fields::AddTextField(fields.out(), tag, text, FT_SZ), 0);
        return *this;
    }
    Request& Secret(const char* tag, const std::string& text) { return Text(tag, Enciphered(text)); }
    Request& Range(uint32_t from, uint32_t to)
    {
        // Times travel as decimal text, unlike the page numbers, which are number fields.
        return Text(QP_A_SZ_START_TIME, std::to_string(from)).Text(QP_A_SZ_END_TIME, std::to_string(to));
    }
    Request& Pages(uint32_t max, uint32_t start, uint32_t finish)
    {
        return Number(QP_A_UD_ARC_MAX_HITS, max)
            .Number(QP_A_UD_ARC_START, start)
            .Number(QP_A_UD_ARC_FINISH, finish);
    }
};

// A fetched page: the status, the numbers and the deciphered results.
struct Page {
    RESULT rc = 0;
    uint32_t status = 0, start = 0, finish = 0, available = 0;
    bool hasResults = false;
    std::vector<std::string> results;  // the results text, or each session
    int Hits() const
    {
        // Counts the hit tags of a results text. Pages of whole sessions hold stored records
        // instead, so their tests count `results`.
        int n = 0;
        for (const std::string& r : results)
            for (size_t at = r.find("<hit number="); at != std::string::npos;
                 at = r.find("<hit number=", at + 1))
                ++n;
        return n;
    }
};

class SearchTest : public arctest::ModuleTest {
  protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        std::filesystem::copy_file(QPAA_CHAR_TABLES, folder_.Path("root/opt/varden/lib/kschr215.dat"),
                                   std::filesystem::copy_options::overwrite_existing);
        // Mid-September, later than the August conversations that most tests store.
        g_now = Secs(2006, 9, 15);
        ArcSetSearchClock(&TestNow);
        StartModule();
        ASSERT_NE(module_, nullptr);
        indexing_ = std::make_unique<ArchiveIndexing>();
        ASSERT_EQ(indexing_->Start(module_), 0);
    }
    void TearDown() override
    {
        // The monitor goes first, since its searches use the indexes and the module taken down
        // after it.
        ArcSearchMonitorDestroy(&monitor_);
        // The pause is set outside the fixture, so an hour set by one test must not reach the
        // next.
        ArcSetSearchIdlePause(0);
        indexing_.reset();
        ModuleTest::TearDown();
        ArcSetSearchClock(nullptr);
    }
    void StartMonitor(QP_Engine* engine = nullptr)
    {
        ASSERT_EQ(ArcSearchMonitorCreate(engine, module_, &monitor_), 0);
        // Requests find the monitor through their session.
        session_.monitor = monitor_;
    }
    void Store(uint32_t time, const std::string& uid, const std::string& dn, const std::string& words)
    {
        // A new serial for each call gives every stored conversation its own cid and sid, even at
        // equal times.
        std::vector<uint8_t> bytes = arctest::Padded(Record(time, ++serial_, uid, dn, words));
        ASSERT_EQ(QPArcStoreSession(module_, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    void Update() { ASSERT_EQ(indexing_->Admin()->UpdateIndexes(), 0); }
    uint32_t Create(Request& request)
    {
        // ArcCreateSearch takes the pointer's address and leaves the reply in it, so the request
        // gives up its array first and `reply` frees whatever the pointer holds afterwards.
        FIELD* fields = request.fields.release();
        EXPECT_EQ(ArcCreateSearch(&session_, &fields), 0);
        engine_fields::FieldArray reply(fields);
        FIELD* id = engine_fields::FindPresent(reply.get(), QP_A_UD_OBJECT_ID);
        return id != nullptr ? static_cast<uint32_t>(id->value) : 0;
    }
    Page Fetch(uint32_t number)
    {
        Request request;
        request.Number(QP_A_UD_OBJECT_ID, number);
        FIELD* out = nullptr;
        Page page;
        page.rc = ArcGetSearchResults(&session_, request.fields.get(), &out);
        engine_fields::FieldArray reply(out);
        // A field absent from the reply reads as 0.
        auto number_of = [&](const char* tag) {
            FIELD* f = engine_fields::FindPresent(reply.get(), tag);
            return f != nullptr ? static_cast<uint32_t>(f->value) : 0u;
        };
        page.status = number_of(QP_A_UW_STATUS);
        page.start = number_of(QP_A_UD_ARC_START);
        page.finish = number_of(QP_A_UD_ARC_FINISH);
        page.available = number_of(QP_A_UD_ARC_AVAILABLE);
        if (FIELD* r = engine_fields::FindPresent(reply.get(), QP_A_FA_RESULTS); r != nullptr) {
            page.hasResults = true;
            // The results field's value points to a nested array, which ends at a field without a
            // tag.
            for (FIELD* f = reinterpret_cast<FIELD*>(r->value); f != nullptr && f->tag != nullptr; ++f)
                page.results.push_back(Deciphered(engine_fields::TextOf(*f)));
        }
        return page;
    }
    // Fetches until the search thread has run the page (bounded), and hands back that fetch.
    Page Await(uint32_t number)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            Page page = Fetch(number);
            // An error code also ends the wait, and after 60 seconds the last state is returned,
            // so a stuck search fails the test's checks instead of hanging it.
            if ((page.status != ARC_SEARCH_PENDING && page.status != ARC_SEARCH_RUNNING) || page.rc != 0 ||
                std::chrono::steady_clock::now() > until)
                return page;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Lets the clock pass and waits for the monitor to walk the list at least once more.
    void Pass(uint32_t seconds)
    {
        g_now += seconds;
        // This wait is in real time: the monitor's thread has to run before the moved clock shows
        // any effect.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    }

    std::unique_ptr<ArchiveIndexing> indexing_;
    ArchiveSearchMonitor* monitor_ = nullptr;
    ArchiveSession session_;
    int serial_ = 0;
};

}  // namespace searchtest
