// The archive module: the archive agent's storage engine behind one handle. It reads the AM_* settings,
// keeps the passphrase only wrapped and owns the store folder. Results are archive codes; every entry
// point answers 0x1102 for a missing argument. The handle may be used from any thread between start and stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "server/aa/store/archive_store.h"

class KSAdmin;

struct ArcModuleSetting {
    const char* name;
    const char* value;
};

struct ArchiveModule {
    ArchiveStore* store = nullptr;
    ArcStoreOwner owner;  // wrapped passphrase block and file size limit, as the store sees them
    std::string storeFolder;  // AM_StorePath, else the fixed default
    std::string indexFolder;
    std::string programFolder;
    int hasPassphrase = 0;
    // Maintenance timing (hours, days).
    uint16_t generalDelay = 2, generalInterval = 4, expireDays = 90, nextGeneralHour = 0, nextUpdateHour = 0;
    uint16_t updateDelay = 2, updateInterval = 4, nextCompressHour = 0, compressDelay = 2, compressInterval = 24;
    // AM_KSUpdateSeconds: with conversations waiting, an index update this long after the last one ended
    // (0: only the timetable's and the requested updates).
    uint32_t updateSeconds = 0;
    // Requests the maintenance pass carries out.
    std::atomic<uint32_t> requestUpdate{0}, requestCompress{0}, requestRebuild{0}, requestVerify{0};
    ArcEventCallback callback = nullptr;
    // The month indexes' manager while they run (set and cleared by their start and stop).
    KSAdmin* indexAdmin = nullptr;
};

// Starts the module from the name/value settings (unknown names ignored): 0x170F for an AM_Passphrase that is
// not text-cipher output, 0x1711 when the search character table is missing, 0x1713 when the index folder
// cannot be made, or the store's failure. On failure nothing is left running and *module stays null.
RESULT QPArcModuleStart(ArchiveModule** module, const char* programFolder, const ArcModuleSetting* settings,
                        uint32_t count, ArcEventCallback callback);
// Closes the store and frees the module.
RESULT QPArcModuleStop(ArchiveModule* module);
RESULT QPArcRequestIndexUpdate(ArchiveModule* module);
RESULT QPArcRequestIndexCompress(ArchiveModule* module);
RESULT QPArcRequestIndexRebuild(ArchiveModule* module);
RESULT QPArcRequestVerifyRepair(ArchiveModule* module);
// Unwraps the passphrase into the caller's 256 bytes, which the caller clears after use.
RESULT QPArcGetPassphrase(ArchiveModule* module, uint8_t text[256]);
RESULT QPArcHasPassphrase(ArchiveModule* module, int* flag);
