// The test archive.
#include "server/aa/index/tests/index_test_archive.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "server/aa/index/session_reader.h"
#include "server/aa/store/archive_format.h"
#include "server/base/dates.h"

namespace idxtest {

// Makes the conversations that the index tests store, queue and search. Store builds a record with
// ConversationRecord, appends it to an archive file and returns a Stored holding what AddItem
// needs. TestParser makes its summaries with the same SessionSummaryOf, so a rebuild from the
// archive and a queued addition give the index the same layout. TestArchive holds the store from
// its constructor to its destructor, and Reopen closes and opens it in between.
std::string TablePath()
{
    return KSIFT_CHAR_TABLES_PATH;
}

std::string ConversationRecord(uint32_t time, const std::string& sid, const std::string& words)
{
    // Eight hexadecimal digits and the terminating zero.
    char t[9];
    std::snprintf(t, sizeof t, "%08X", time);
    DATIM day{};
    KtrdateSecs2Date(time, &day);
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<conv time=\"") + t +
           "\" cid=\"[0A1B2C3D-11111111-22222222-3333-0000]\" sid=\"" + sid + "\" >\r\n<qpsd d=\"d" +
           std::to_string(day.bDay) + "\" m=\"m" + std::to_string(day.bMonth + 1) +
           "\" />\r\n<part><usr uid=\"jsmith\" dn=\"cn=jsmith,o=acme\" pidx=\"1\" />\r\n</part>\r\n"
           "<evt type=\"6\" time=\"" +
           t + "\" pidx=\"1\">\r\n<txt>" + words + "</txt>\r\n</evt>\r\n</conv>\r\n";
}

// Copies the opening conv tag whole, since its time attribute is what gives the item its month.
// The record must contain a conv tag: without one, substr would throw.
std::string SessionSummaryOf(const std::string& sid, const std::string& keyText, const std::string& record,
                             const std::string& file)
{
    const auto conv = record.find("<conv");
    const auto convEnd = record.find('>', conv);
    const std::string part(SummaryElement(record, "part"));
    return "<info><sid>" + sid + "</sid><aid>" + keyText + "</aid><file>" + file + "</file><slen>" +
           std::to_string(record.size()) + "</slen><part>" + part + "</part>" +
           record.substr(conv, convEnd - conv + 1) + std::string(SummaryElement(record, "txt")) +
           "   </conv></info>";
}

KSConversationParser TestParser()
{
    KSConversationParser parser;
    parser.readSid = [](const uint8_t* data, uint32_t n, std::string* sid) -> RESULT {
        const std::string_view text(reinterpret_cast<const char*>(data), n);
        const auto at = text.find(" sid=\"");
        // The sid starts after the six characters of the search text and is 38 long: 32
        // hexadecimal digits, four hyphens and two brackets.
        if (text.find("<conv") == std::string_view::npos || at == std::string_view::npos) return 0x1707;
        *sid = std::string(text.substr(at + 6, 38));
        return 0;
    };
    parser.summarize = [](const std::string& sid, const std::string& keyText, const uint8_t* data, uint32_t n,
                          const std::string& file, std::string* summary) -> RESULT {
        *summary = SessionSummaryOf(sid, keyText, std::string(reinterpret_cast<const char*>(data), n), file);
        return 0;
    };
    return parser;
}

// Callers pass only data(), so the closing 0 is what ends the query. Each byte is widened by
// itself, which suits plain ASCII text only.
std::vector<uint16_t> Query(const std::string& text)
{
    std::vector<uint16_t> q(text.begin(), text.end());
    q.push_back(0);
    return q;
}

void DamageStoredLength(const Stored& s, uint32_t length)
{
    // Opening for both reading and writing keeps the content; out alone would empty the file.
    std::fstream file(s.file, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(s.offset + arcfmt::kLengthAt));
    // The length is written with its lowest byte first, at its place within the segment that
    // starts at s.offset.
    const char bytes[4] = {char(length & 0xFF), char(length >> 8 & 0xFF), char(length >> 16 & 0xFF),
                           char(length >> 24)};
    file.write(bytes, sizeof bytes);
    EXPECT_TRUE(file.good()) << s.file;
}

// Gives midnight on the first of the month plus extra seconds: for 200601 and 7200 the year is
// 2006, bMonth is 0 and the time is 02:00 on 1 January.
uint32_t MonthTime(int32_t month, uint32_t extra)
{
    DATIM d{};
    d.wYear = static_cast<uint16_t>(month / 100);
    d.bMonth = static_cast<uint8_t>(month % 100 - 1);
    d.bDay = 1;
    uint32_t secs = 0;
    KtrdateDate2Secs(&d, &secs);
    return secs + extra;
}

TestArchive::TestArchive()
{
    std::filesystem::create_directories(index_);
    EXPECT_EQ(ArcStoreOpen(&store_, root_.c_str(), nullptr, &owner_), 0);
}

TestArchive::~TestArchive()
{
    if (store_ != nullptr) ArcStoreClose(store_);
}

void TestArchive::Reopen()
{
    if (store_ != nullptr) ArcStoreClose(store_);
    // Cleared first, so that a failed open does not leave the destructor a closed store to close
    // again.
    store_ = nullptr;
    EXPECT_EQ(ArcStoreOpen(&store_, root_.c_str(), nullptr, &owner_), 0);
}

// A record passed in is stored in place of the generated one, but the summary's text still comes
// from the generated one.
Stored TestArchive::Store(uint32_t time, const std::string& words, const std::string* record)
{
    Stored s;
    char sid[39];
    // The counter in the last four digits keeps two conversations of the same second apart.
    std::snprintf(sid, sizeof sid, "[%08X-11111111-22222222-3333-%04X]", time, next_ & 0xFFFF);
    s.sid = sid;
    EXPECT_EQ(GuidFromString(sid, &s.item), 1);
    std::string bytes = record != nullptr ? *record : ConversationRecord(time, s.sid, words);
    // Pads with zeros to a multiple of 8 and always adds at least one: 13 bytes become 16, and 16
    // become 24.
    bytes.resize((bytes.size() + 8) / 8 * 8, '\0');
    EXPECT_EQ(ArcStoreChooseFile(store_, static_cast<uint32_t>(bytes.size()), &s.file), 0);
    ArchiveKey key = s.item;
    // The segment's key differs from the item's only in part1, which takes the running number.
    key.part1 = next_++;
    char keyText[39] = {};
    key.ToString(keyText);
    ArchiveFile* file = nullptr;
    EXPECT_EQ(ArcStoreAcquireFile(store_, s.file.c_str(), &file), 0);
    // The size before the append is where the new segment will start, so it must be read first;
    // DamageStoredLength depends on it.
    EXPECT_EQ(ArcFileGetSize(file, &s.offset), 0);
    EXPECT_EQ(ArcFileAppendSegment(file, key, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    EXPECT_EQ(ArcStoreReleaseFile(store_, file), 0);
    s.summary = SessionSummaryOf(s.sid, keyText, record != nullptr ? ConversationRecord(time, s.sid, words) : bytes,
                                 s.file);
    // The summary's length is that of the stored record.
    const auto slen = s.summary.find("<slen>");
    const auto slenEnd = s.summary.find("</slen>");
    s.summary.replace(slen + 6, slenEnd - slen - 6, std::to_string(bytes.size()));
    return s;
}

}  // namespace idxtest
