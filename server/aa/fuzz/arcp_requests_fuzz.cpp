// Fuzzes the archive search service's requests down to the query text. Raw request bytes go through the
// service's URL table on one end of a socket pair, with and without a logged-in session, over a running
// archive module (its character table under a private QP_ROOT) with stored, indexed conversations, its
// month indexes and search thread; a created search is run by that thread, and summaries reach the
// store's file checks. In query mode the bytes are the query fields a client enciphers, taken the way the
// search thread takes a page, at once: deciphered, prepared, made into the query text and asked of the
// month indexes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/aa/aa_data.h"
#include "server/aa/archive/archive_indexing.h"
#include "server/aa/archive/conversation_storage.h"
#include "server/aa/arcp/arcp_server.h"
#include "server/aa/arcp/arcp_users.h"
#include "server/aa/search/archive_query.h"
#include "server/aa/search/archive_search_tags.h"
#include "server/aa/search/archive_searches.h"
#include "server/aa/search/module_search.h"
#include "server/agent/fuzz/request_feed.h"
#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/text_cipher.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/net/socket/socket.h"

namespace {

struct Service {
    SV_KERNEL* kernel = nullptr;
    ArchiveModule* module = nullptr;
    ArchiveIndexing indexing;
    ArchiveSearchMonitor* monitor = nullptr;
    ArcpSession session;
    Service()
    {
        char folder[] = "/tmp/arcp-fuzz-XXXXXX";
        const std::string top = mkdtemp(folder);
        // Without the character table the module does not start, and no search could be created.
        std::filesystem::create_directories(top + "/root/opt/varden/lib");
        std::filesystem::copy_file(QPAA_CHAR_TABLES, top + "/root/opt/varden/lib/kschr215.dat");
        setenv("QP_ROOT", (top + "/root").c_str(), 1);
        MemoryInit();
        AppInitData();
        ArcUserListCreate();
        const std::string store = top + "/store";
        std::filesystem::create_directories(store);
        const ArcModuleSetting settings[] = {{"AM_StorePath", store.c_str()}};
        if (QPArcModuleStart(&module, "/prog", settings, 1, nullptr) != 0) std::abort();
        if (indexing.Start(module) != 0) std::abort();
        // A few conversations, so that queries find hits and pages have summaries.
        for (int i = 0; i < 3; ++i) {
            const std::string t = "5F5E10" + std::to_string(10 + i);
            const std::string n = std::to_string(i);
            std::string record = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><conv time=\"" + t + "\" cid=\"c" + n +
                                 "\" sid=\"[5F5E1000-11111111-22222222-3333-000" + n +
                                 "]\" ><qpsd d=\"d13\" m=\"m9\" /><part><usr uid=\"alice\" dn=\"cn=alice,o=q\" "
                                 "pidx=\"1\" /></part><evt type=\"6\" time=\"" + t +
                                 "\" pidx=\"1\"><txt>walrus \"number\" " + n + "</txt></evt></conv>";
            record.resize((record.size() / 8 + 1) * 8, '\0');
            QPArcStoreSession(module, record.data(), static_cast<uint32_t>(record.size()));
        }
        indexing.Admin()->UpdateIndexes();
        ArcSearchMonitorCreate(nullptr, module, &monitor);
        session.monitor = monitor;
        session.id = 1;
        session.dn = "cn=fuzz";
        MM_VOID handle = nullptr;
        svTcpLoad(nullptr, 0, &handle);
        ArcpRegisterUrls(handle, 0);
        kernel = static_cast<SV_KERNEL*>(KtrmmLock(handle));
    }
};

// Query mode: a message text, a user id, a participant DN, a conversation id and the two times, split at
// zero bytes; the values the client enciphers are enciphered.
void RunQuery(ArchiveModule* module, const uint8_t* data, size_t size)
{
    std::string parts[6];
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part < 5) {
            ++part;
            continue;
        }
        parts[part] += static_cast<char>(data[i]);
    }
    engine_fields::FieldArray fields;
    const char* const sealedTags[] = {QP_A_SZ_MESSAGE_BODY, QP_A_SZ_USERID, QP_A_SZ_USERID, QP_A_SZ_OBJECT_ID};
    for (int i = 0; i < 4; ++i) {
        if (parts[i].empty()) continue;
        char* sealed = nullptr;
        if (EncryptEncodeAttribute(2, parts[i].c_str(), &sealed) != 0) return;
        const RESULT rc = engine_fields::AddTextField(fields.out(), sealedTags[i], sealed, FT_SZ);
        MemFree_t(&sealed);
        if (rc != 0) return;
    }
    const std::string from = parts[4].empty() ? "0" : parts[4];
    const std::string to = parts[5].empty() ? "2147483647" : parts[5];
    if (engine_fields::AddTextField(fields.out(), QP_A_SZ_START_TIME, from, FT_SZ) != 0 ||
        engine_fields::AddTextField(fields.out(), QP_A_SZ_END_TIME, to, FT_SZ) != 0)
        return;
    std::string query;
    if (ArcDecipherQueryFields(fields.get()) != 0 || ArcPrepareQueryFields(nullptr, fields.get()) != 0 ||
        BuildArchiveQuery(fields.get(), &query) != 0)
        return;
    const auto length = static_cast<uint32_t>(query.size());
    uint32_t count = 0;
    if (QPArcCountHits(module, query.c_str(), length, &count) != 0 || count == 0) return;
    std::vector<char> page(64 * 1024);
    uint32_t returned = 0, capacity = static_cast<uint32_t>(page.size());
    QPArcSearchIndexes(module, query.c_str(), length, 1, 10, &returned, page.data(), &capacity);
}

}  // namespace

// The first byte chooses: bit 0 a logged-in session, bit 1 query mode.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Service* service = new Service;
    if (size < 1 || size > 60000) return 0;
    const bool loggedIn = (data[0] & 1) != 0;
    const bool queryMode = (data[0] & 2) != 0;
    ++data;
    --size;
    if (queryMode) {
        RunQuery(service->module, data, size);
        return 0;
    }
    FeedRequestBytes(service->kernel, data, size, loggedIn ? &service->session : nullptr);
    return 0;
}
