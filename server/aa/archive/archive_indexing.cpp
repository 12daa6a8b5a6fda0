// Joining the month indexes to the archive module and conversation storage.
#include "server/aa/archive/archive_indexing.h"

#include <cstring>
#include <string>
#include <vector>

#include "server/aa/archive/conversation_storage.h"
#include "server/aa/archive/session_summary.h"
#include "server/aa/archive/xml_tags.h"
#include "server/aa/index/index_cipher.h"
#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_codes.h"
#include "server/base/blowfish.h"
#include "server/base/system_paths.h"

namespace {

constexpr const char* kCharacterTable = "/opt/varden/lib/kschr215.dat";

// The update lists take a summary of at most 64 KiB; a longer one is refused, never cut.
int32_t HandOn(void* context, const ArcIndexItem& item, bool add)
{
    auto* admin = static_cast<KSAdmin*>(context);
    if (item.summary.size() > 0xFFFF) return -1;
    // The path is a view that need not end in a zero, while the manager takes a C string, so it is
    // copied first.
    const std::string group(item.archivePath);
    const auto* sid = reinterpret_cast<const uint8_t*>(&item.sid);
    const auto* info = reinterpret_cast<const uint8_t*>(item.summary.data());
    const auto infoLength = static_cast<uint16_t>(item.summary.size());
    return add ? admin->AddItem(group.c_str(), sid, sizeof item.sid, info, infoLength)
               : admin->RemoveItem(group.c_str(), sid, sizeof item.sid, info, infoLength);
}

// Hands on a whole group in one AddItems call. The arrays run in step, so results[k] belongs to
// items[k] even when an item in between is refused.
void HandOnGroup(void* context, std::span<const ArcIndexItem> items, int32_t* results)
{
    auto* admin = static_cast<KSAdmin*>(context);
    std::vector<std::string> groups;
    // The reserve is required, not just faster: the additions keep pointers into these strings,
    // and a growing vector would move them and leave the earlier pointers dangling.
    groups.reserve(items.size());
    std::vector<KSAddition> additions(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        const ArcIndexItem& item = items[k];
        groups.emplace_back(item.archivePath);
        // A summary over 64 KiB is refused, never cut: left out of the group with a failure of its own.
        if (item.summary.size() > 0xFFFF) continue;
        additions[k] = {groups.back().c_str(), reinterpret_cast<const uint8_t*>(&item.sid), sizeof item.sid,
                        reinterpret_cast<const uint8_t*>(item.summary.data()),
                        static_cast<uint16_t>(item.summary.size())};
    }
    // A refused item is still in this array as a default entry, which keeps the positions aligned;
    // its result is set to -1 below whatever the manager makes of it.
    admin->AddItems(additions);
    for (size_t k = 0; k < items.size(); ++k)
        results[k] = items[k].summary.size() > 0xFFFF ? -1 : additions[k].rc;
}

}  // namespace

KSConversationParser ArcConversationParser()
{
    KSConversationParser parser;
    parser.readSid = [](const uint8_t* data, uint32_t n, std::string* sid) -> RESULT {
        // The record need not end in a zero, so the copy stops at the first zero or after n bytes,
        // whichever comes first, and gives the XML search a terminated text.
        const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), n));
        const char* value = nullptr;
        uint32_t length = 0;
        if (RESULT rc = XmlGetAttribute(text.c_str(), "conv", "sid", &value, &length); rc != 0) return rc;
        // The length counts one character beyond the value, so 1 means an empty sid. A sid of 36
        // characters comes back as 37, and 36 are kept.
        if (length <= 1) return ARC_ERR_NO_SID;
        sid->assign(value, length - 1);
        return 0;
    };
    parser.summarize = [](const std::string& sid, const std::string& keyText, const uint8_t* data, uint32_t n,
                          const std::string& file, std::string* summary) -> RESULT {
        const auto* record = reinterpret_cast<const char*>(data);
        uint32_t length = 0;
        // The first call has no buffer and just asks for the length. For 100 characters the buffer
        // below gets 101 bytes, one for the terminator, and the second call fills it.
        if (RESULT rc = BuildSessionSummary(sid.c_str(), keyText.c_str(), record, n, file.c_str(), nullptr, 0, &length);
            rc != 0)
            return rc;
        std::vector<char> buffer(size_t{length} + 1);
        if (RESULT rc = BuildSessionSummary(sid.c_str(), keyText.c_str(), record, n, file.c_str(), buffer.data(),
                                            length + 1, &length);
            rc != 0)
            return rc;
        summary->assign(buffer.data(), length);
        return 0;
    };
    return parser;
}

RESULT ArchiveIndexing::Start(ArchiveModule* module)
{
    // A set admin_ means this object was started already; a second start would overwrite the
    // pointer and lose the first manager.
    if (module == nullptr || module->store == nullptr || admin_ != nullptr) return ARC_ERR_ARGUMENT;
    // The index files' key comes from the passphrase, set before any month index opens.
    if (module->hasPassphrase) {
        uint8_t text[ARC_PASSPHRASE_SIZE] = {};
        RESULT rc = QPArcGetPassphrase(module, text);
        if (rc == 0 && KSSetIndexPassphrase(text, sizeof text) != 0) rc = ARC_ERR_INDEXES;
        // Wipes the clear passphrase from the stack before rc is looked at, so the failing paths
        // leave no copy either.
        BlowFishWipe(text, sizeof text);
        if (rc != 0) return rc;
        // Set as soon as the key is in place, so the destructor clears the key even when the
        // manager below fails to start.
        keySet_ = true;
    }
    const std::string table = QpSystemPath(kCharacterTable);
    if (RESULT rc = KSStartIndexManager(module->indexFolder.c_str(), module->storeFolder.c_str(), table.c_str(),
                                        module->store, &admin_);
        rc != 0)
        return rc;
    // The callback is copied into the event sink, which therefore does not hold on to the module.
    const ArcEventCallback callback = module->callback;
    admin_->SetEventSink([callback](uint32_t kind, const KSEvent& event) {
        ArcReportEvent(callback, kind, event.source, event.event, static_cast<uint16_t>(event.level), event.text,
                       event.error);
    });
    admin_->SetConversationParser(ArcConversationParser());
    // This just raises the module's request flag; no rebuild runs here. The parser that a rebuild
    // reads records with is already set.
    if (admin_->KeyChanged()) module->requestRebuild.store(1);
    sink_.add = [](void* context, const ArcIndexItem& item) { return HandOn(context, item, true); };
    sink_.remove = [](void* context, const ArcIndexItem& item) { return HandOn(context, item, false); };
    sink_.addGroup = HandOnGroup;
    sink_.context = admin_;
    // Installed once its functions and context are complete, as storage may use it from then on.
    // The store keeps the address of this member, which is why the object cannot be copied and
    // must outlive the installation.
    ArcSetIndexSink(&sink_);
    module_ = module;
    module->indexAdmin = admin_;
    return 0;
}

ArchiveIndexing::~ArchiveIndexing()
{
    if (admin_ != nullptr) {
        if (module_ != nullptr) module_->indexAdmin = nullptr;
        // The sink's context is the manager, so it is withdrawn before the release; otherwise a
        // stored conversation could be handed to a released manager.
        ArcSetIndexSink(nullptr);
        admin_->Release();
    }
    // Comes after the release, so the key stays set for as long as this object holds the manager.
    // It has its own flag because a failed start can leave a key without a manager.
    if (keySet_) KSSetIndexPassphrase(nullptr, 0);
}
