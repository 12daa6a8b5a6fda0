// Language module: creation, message look-up through the catalogue, word pairs and calendar names.
#include "server/base/language.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "server/base/language_internal.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"

namespace {

using ModuleLock = KtrmmLockGuard<ZDP_LANG>;

// Expects the caller to hold the module lock. The name blocks are still locked from their
// allocation in ZdpLangLoadNames, hence the freeing call for locked blocks. Nulling both slots
// makes a second call harmless.
void FreeNames(ZDP_LANG& lang)
{
    for (int i = 0; i < KTRD_NAME_COUNT; ++i) {
        if (lang.nameHandles[i] != nullptr) KtrmmFreeLocked(lang.nameHandles[i]);
        lang.nameHandles[i] = nullptr;
        lang.names[i] = nullptr;
    }
}

// Copies `text` into `buffer` cut to size - 1 characters: 0, or 0x9302 when cut.
RESULT CopyCut(const char* text, char* buffer, size_t size)
{
    // Must come first: with size 0, size - 1 would wrap to a huge count. Nothing is written in
    // this case, not even a terminator.
    if (size == 0) return ZDPLANG_ERR_CUT;
    const size_t length = std::strlen(text);
    // With size 8, a 10-character text gives n = 7 and counts as cut, while a 7-character text
    // fits exactly and returns QP_OK.
    const size_t n = std::min(length, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n < length ? ZDPLANG_ERR_CUT : QP_OK;
}

}  // namespace

RESULT ZdpLangCreate(const char* code, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, MM_VOID* module,
                     const char* const* table)
{
    if (module == nullptr) return ZDPLANG_ERR_NULL_OUTPUT;
    *module = nullptr;
    if (table == nullptr) return ZDPLANG_ERR_NO_MESSAGE;

    // Declared outside the if because code may point into it until ZdpLangCodeToId has read it.
    char localeCode[ZDP_LANG_CODE_SIZE] = {};
    if (code == nullptr || code[0] == '\0') {
        ZdpLangGetLocaleLanguage(localeCode);
        code = localeCode[0] != '\0' ? localeCode : "en";
    }

    MM_VOID handle = nullptr;
    // The block has to start zero-filled: the name slots and word pairs are not set here, and
    // FreeNames takes any non-null slot for a live handle.
    auto* lang = static_cast<ZDP_LANG*>(KtrmmAllocLocked(sizeof(ZDP_LANG), &handle, true));
    if (lang == nullptr) return KTRMM_ERR_MEMORY;
    lang->languageNumber = ZdpLangCodeToId(code);
    lang->doubleByte = static_cast<uint32_t>(ZdpLangIsDoubleByte(lang->languageNumber));
    lang->table = table;
    uint32_t count = 0;
    // The table must end with a null entry. Three messages before it give a count of 3, so numbers
    // 0 to 2 are valid.
    while (table[count] != nullptr)
        ++count;
    lang->messageCount = count;
    KtrmmUnlock(handle);
    *module = handle;
    return QP_OK;
}

RESULT ZdpLangDestroy(MM_VOID* module)
{
    if (module == nullptr) return ZDPLANG_ERR_NO_MODULE;
    if (*module == nullptr) return QP_OK;
    {
        // The inner scope releases the lock before the block itself is freed. If locking fails,
        // *module keeps its handle.
        ModuleLock lang(*module);
        if (!lang) return KTRMM_ERR_MEMORY;
        FreeNames(*lang.get());
    }
    KtrmmFree(*module);
    *module = nullptr;
    return QP_OK;
}

RESULT ZdpLangGetMessage(MM_VOID module, uint16_t number, char* buffer, size_t size)
{
    if (module == nullptr) return ZDPLANG_ERR_NO_MODULE;
    if (buffer == nullptr) return ZDPLANG_ERR_NULL_OUTPUT;
    ModuleLock lang(module);
    if (!lang) return KTRMM_ERR_MEMORY;
    if (lang->table == nullptr || number >= lang->messageCount) return ZDPLANG_ERR_NO_MESSAGE;
    return CopyCut(zdplang::CatalogueLookup(lang->table[number]), buffer, size);
}

RESULT ZdpLangSetFormatOptions(MM_VOID module, uint16_t trueT, uint16_t falseT, uint16_t trueO,
                               uint16_t falseO, uint16_t trueY, uint16_t falseY, uint16_t trueE,
                               uint16_t falseE, uint16_t trueA, uint16_t falseA, uint16_t trueU,
                               uint16_t falseU)
{
    if (module == nullptr) return ZDPLANG_ERR_NO_MODULE;
    ModuleLock lang(module);
    if (!lang) return KTRMM_ERR_MEMORY;
    // Each pair takes two neighbouring slots, true word first: t is at 0 and 1, u at 10 and 11.
    const uint16_t pairs[ZDP_LANG_WORD_PAIR_COUNT] = {trueT, falseT, trueO, falseO, trueY, falseY,
                                                      trueE, falseE, trueA, falseA, trueU, falseU};
    std::copy(std::begin(pairs), std::end(pairs), lang->wordPairs);
    return QP_OK;
}

RESULT ZdpLangLoadNames(MM_VOID module, const uint16_t* numbers)
{
    if (module == nullptr) return ZDPLANG_ERR_NO_MODULE;
    if (numbers == nullptr) return ZDPLANG_ERR_NULL_OUTPUT;
    ModuleLock lang(module);
    if (!lang) return KTRMM_ERR_MEMORY;
    // Empties every slot up front, so a skipped number or an early return leaves null there rather
    // than a stale name.
    FreeNames(*lang.get());
    for (int i = 0; i < KTRD_NAME_COUNT; ++i) {
        if (numbers[i] == 0) continue;
        char text[ZDP_LANG_NAME_MAX + 1];
        // Locks the module again while this function still holds it, so the lock has to allow
        // nesting.
        const RESULT rc = ZdpLangGetMessage(module, numbers[i], text, sizeof text);
        if (rc != QP_OK && rc != ZDPLANG_ERR_CUT) return rc;
        // "May;x" becomes "May"; without a ";" this only rewrites the existing terminator.
        text[std::strcspn(text, ";")] = '\0';
        MM_VOID handle = nullptr;
        auto* copy =
            static_cast<char*>(KtrmmAllocLocked(static_cast<uint32_t>(std::strlen(text) + 1), &handle));
        if (copy == nullptr) return KTRMM_ERR_MEMORY;
        std::memcpy(copy, text, std::strlen(text) + 1);
        // The block stays locked so that the address kept in names remains valid until FreeNames.
        lang->nameHandles[i] = handle;
        lang->names[i] = copy;
    }
    return QP_OK;
}
