/*
 * Builds the archive module, tears it down and lets callers post work for later. Start lays the
 * settings over the defaults, checks for the character table, prepares the folders and opens the
 * store last, because the store is handed the wrapped passphrase and size limit gathered before.
 * Requests only raise atomic flags for the maintenance pass. Stop closes the store before it wipes
 * and frees the module.
 */
#include "server/aa/store/archive_module.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string_view>

#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_codes.h"
#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/system_paths.h"
#include "server/base/text_cipher.h"

namespace {

constexpr const char* kCharacterTable = "/opt/varden/lib/kschr215.dat";
constexpr const char* kDefaultStoreFolder = "/var/opt/varden/quillpost/store";

// Text that does not start with a number gives 0, which SetInterval refuses and the other numeric
// settings accept.
uint16_t Number(const char* value) { return static_cast<uint16_t>(std::strtoul(value, nullptr, 10)); }

// An interval of 0 hours would rerun its task on every pass for a whole hour: it is told and the default
// (the value the field holds) stays.
void SetInterval(ArchiveModule* module, const char* name, const char* value, uint16_t* interval)
{
    if (const uint16_t hours = Number(value); hours != 0)
        *interval = hours;
    else
        ArcReportEvent(module->callback, ARC_EVENT_INFO, ARC_SOURCE_MODULE, ARC_EV_INTERVAL_ZERO, 1, name, 0);
}

// Decodes the setting under key 0 and keeps only its wrapped form.
RESULT SetPassphrase(ArchiveModule* module, const char* value)
{
    char* plain = nullptr;
    if (DecodeDecryptAttribute(0, value, &plain) != 0 || !plain) return ARC_ERR_DECRYPT;
    // The zero-filled buffer pads a passphrase shorter than 256 bytes; a longer one is cut at 256.
    uint8_t text[ARC_PASSPHRASE_SIZE] = {};
    size_t length = strnlen(plain, ARC_PASSPHRASE_SIZE);
    std::memcpy(text, plain, length);
    // Wiped over its whole length, including a part that was cut off above, before the memory is
    // given back.
    BlowFishWipe(plain, std::strlen(plain));
    void* block = plain;
    MemFree_t(&block);
    RESULT rc = ArcWrapPassphrase(text, module->owner.passphraseBlock);
    BlowFishWipe(text, sizeof text);
    if (rc != 0) return rc;
    module->hasPassphrase = length > 0 ? 1 : 0;
    if (length == 0) std::memset(module->owner.passphraseBlock, 0, ARC_PASSPHRASE_SIZE);
    return 0;
}

// Settings are applied one by one, so a repeated name replaces the earlier value, except that a
// zero interval or an empty AM_Passphrase leaves it standing. Only the passphrase can fail.
RESULT ApplySetting(ArchiveModule* module, std::string_view name, const char* value)
{
    if (name == "AM_StorePath") module->storeFolder = value;
    else if (name == "AM_ExePath") module->programFolder = value;
    else if (name == "AM_MaxFileSize") module->owner.maxFileSize = uint64_t{Number(value)} * 1048576;
    else if (name == "AM_KSDelay") module->updateDelay = module->compressDelay = Number(value);
    else if (name == "AM_KSUpdateInterval") SetInterval(module, "AM_KSUpdateInterval", value, &module->updateInterval);
    else if (name == "AM_KSCompressInterval")
        SetInterval(module, "AM_KSCompressInterval", value, &module->compressInterval);
    else if (name == "AM_KSUpdateSeconds") module->updateSeconds = Number(value);
    else if (name == "AM_GeneralDelay") module->generalDelay = Number(value);
    else if (name == "AM_GeneralInterval") module->generalInterval = Number(value);
    else if (name == "AM_ExpireDays") module->expireDays = Number(value);
    else if (name == "AM_Passphrase" && *value) return SetPassphrase(module, value);
    return 0;
}

// Creates a missing folder (and its missing parents) for the agent alone.
bool MakePrivateFolder(const std::string& path)
{
    std::error_code ec;
    // An existing folder is accepted with its mode unchanged.
    if (std::filesystem::is_directory(path, ec)) return true;
    if (!std::filesystem::create_directories(path, ec)) return false;
    return ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

RESULT QPArcModuleStart(ArchiveModule** out, const char* programFolder, const ArcModuleSetting* settings,
                        uint32_t count, ArcEventCallback callback)
{
    if (!out || !programFolder || (!settings && count > 0)) return ARC_ERR_ARGUMENT;
    *out = nullptr;
    // The smart pointer frees the module on every early return below; only release() at the end
    // hands it to the caller.
    auto module = std::unique_ptr<ArchiveModule>(new (std::nothrow) ArchiveModule);
    if (!module) return ARC_ERR_MEMORY;
    module->storeFolder = QpSystemPath(kDefaultStoreFolder);
    module->programFolder = programFolder;
    module->callback = callback;
    for (uint32_t i = 0; i < count; ++i) {
        if (!settings[i].name || !settings[i].value) continue;
        if (RESULT rc = ApplySetting(module.get(), settings[i].name, settings[i].value); rc != 0) return rc;
    }
    // KtrioExist answers 0 for a file that is there. The check comes before the folders are made,
    // so a start without the table creates none.
    if (KtrioExist(QpSystemPath(kCharacterTable).c_str()) != 0) return ARC_ERR_NO_CHARACTER_TABLE;
    module->indexFolder = module->storeFolder;
    // "/srv/store" and "/srv/store/" both lead to "/srv/store/ksidx".
    if (module->indexFolder.empty() || module->indexFolder.back() != '/') module->indexFolder += '/';
    module->indexFolder += "ksidx";
    if (!MakePrivateFolder(module->storeFolder) || !MakePrivateFolder(module->indexFolder))
        return ARC_ERR_INDEX_FOLDER;
    if (RESULT rc = ArcStoreOpen(&module->store, module->storeFolder.c_str(), callback, &module->owner); rc != 0)
        return rc;
    // The month indexes and then the maintenance thread start next, from the libraries above this one
    // (server/aa/archive/archive_indexing.h, server/aa/maint/archive_maintenance.h).
    *out = module.release();
    return 0;
}

RESULT QPArcModuleStop(ArchiveModule* module)
{
    if (!module) return ARC_ERR_ARGUMENT;
    // The maintenance thread and the month indexes are stopped before this (by whoever started them).
    if (module->store) ArcStoreClose(module->store);
    // Wiped only after the store has closed, because the store was opened with the address of this
    // `owner`; delete alone would not clear the bytes.
    BlowFishWipe(module->owner.passphraseBlock, sizeof module->owner.passphraseBlock);
    delete module;
    return 0;
}

namespace {

// The pointer to member picks the flag, so the four entry points share one null check. Flags are
// set, not counted: requests repeated before the maintenance pass takes them up merge into one.
RESULT Request(ArchiveModule* module, std::atomic<uint32_t> ArchiveModule::*flag)
{
    if (!module) return ARC_ERR_ARGUMENT;
    (module->*flag).store(1);
    return 0;
}

}  // namespace

RESULT QPArcRequestIndexUpdate(ArchiveModule* module) { return Request(module, &ArchiveModule::requestUpdate); }
RESULT QPArcRequestIndexCompress(ArchiveModule* module) { return Request(module, &ArchiveModule::requestCompress); }
RESULT QPArcRequestIndexRebuild(ArchiveModule* module) { return Request(module, &ArchiveModule::requestRebuild); }
RESULT QPArcRequestVerifyRepair(ArchiveModule* module) { return Request(module, &ArchiveModule::requestVerify); }

RESULT QPArcGetPassphrase(ArchiveModule* module, uint8_t text[256])
{
    if (!module || !text) return ARC_ERR_ARGUMENT;
    // With no passphrase there is nothing to unwrap, so the answer is 256 zero bytes and success;
    // QPArcHasPassphrase tells the two cases apart.
    if (!module->hasPassphrase) {
        std::memset(text, 0, ARC_PASSPHRASE_SIZE);
        return 0;
    }
    return ArcUnwrapPassphrase(module->owner.passphraseBlock, text);
}

RESULT QPArcHasPassphrase(ArchiveModule* module, int* flag)
{
    if (!module || !flag) return ARC_ERR_ARGUMENT;
    *flag = module->hasPassphrase;
    return 0;
}
