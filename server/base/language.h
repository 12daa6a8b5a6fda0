// Language module (Zdp): the program's language, its built-in message table and the calendar names and
// word pairs that messages use. Every text a server program shows or logs is a numbered message of its
// table (English); the English text is also the key under which the system's message catalogue holds
// its translation, so a translation is looked up at run time.
//
// Linux: the catalogue is gettext's (domain = program name, bound by ZdpLangBindDomain). Windows flavour:
// there is no gettext, the catalogue lookup is the identity and every message comes out in English.
//
// Thread safety: the module is read-only once the starting thread has set its names and word pairs; any
// thread may then look messages up and format them at the same time. ZdpLangBindDomain changes process
// state (locale, default domain) and belongs to start-up.
//
// The message formatter over this module is in message_format.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/date_pattern.h"
#include "server/base/types.h"

// The folder of the system's message catalogues (a fixed system path, see system_paths.h).
inline constexpr const char* ZDP_LANG_LOCALE_FOLDER = "/opt/varden/quillpost/locale";

// Language number of an unknown code.
inline constexpr uint32_t ZDP_LANG_UNKNOWN = 135;
// Room for any language code and its NUL.
inline constexpr size_t ZDP_LANG_CODE_SIZE = 8;
// Word pairs: the true and false message numbers of the pairs t, o, y, e, a, u, in that order.
inline constexpr int ZDP_LANG_WORD_PAIR_COUNT = 12;
// Longest calendar name kept (characters before the first ";").
inline constexpr size_t ZDP_LANG_NAME_MAX = 98;

// The language module: one memory-manager block, zero-filled at creation. Reach it through the routines
// below; the layout is shown for the formatter.
struct ZDP_LANG {
    uint32_t languageNumber;                       // plain table number; 135 when unknown
    uint32_t doubleByte;                           // 1 for ja, ko, zh_CN, zh_TW
    const char* const* table;                      // the built-in table (not owned), ended by null
    uint32_t messageCount;                         // entries before the null
    uint32_t wordPairs[ZDP_LANG_WORD_PAIR_COUNT];  // message numbers, true word first
    MM_VOID nameHandles[KTRD_NAME_COUNT];          // the cached calendar names, one block each
    const char* names[KTRD_NAME_COUNT];            // their addresses (null: empty)
};

// Sets the process locale from the environment, binds the catalogue domain `domain` to `folder` (a fixed
// system path, relocated by QpSystemPath; null for ZDP_LANG_LOCALE_FOLDER) and makes it the default
// domain. Start-up only. 0; 0x9303 for a null or empty domain; KTRMM_ERR_MEMORY when the catalogue layer refuses.
RESULT ZdpLangBindDomain(const char* domain, const char* folder);

// The language code of a process locale name by the locale map (whole name, case ignored); "en" when no
// pair matches. Never null; the text is static.
const char* ZdpLangLocaleToCode(const char* localeName);
// Writes the language code of the current process locale (messages category) into `buffer`
// (ZDP_LANG_CODE_SIZE bytes); "en" when the locale is unknown or unreadable. Always 0 (a null buffer
// receives nothing).
RESULT ZdpLangGetLocaleLanguage(char* buffer);

// Creates a module for the language `code` (null or empty: the process locale's, else "en") over the
// built-in `table`, which must outlive the module. The five unused arguments are ignored. The caller owns
// *module and frees it with ZdpLangDestroy. 0; 0x9303 for a null `module`; 0x9304 for a null table;
// KTRMM_ERR_MEMORY without memory (then *module is null).
RESULT ZdpLangCreate(const char* code, uintptr_t unused1, uintptr_t unused2, uintptr_t unused3,
                     uintptr_t unused4, uintptr_t unused5, MM_VOID* module, const char* const* table);
// Frees the names and the module and clears *module. 0 (also for a null handle); 0x9301 for a null
// reference.
RESULT ZdpLangDestroy(MM_VOID* module);

// Copies message `number`, translated by the catalogue (or in English when it has no translation), into
// `buffer`, cut to size - 1 characters and NUL-ended. 0; 0x9302 when it was cut (the cut text is
// delivered); 0x9304 when the number is not below the message count; 0x9303 for a null buffer; 0x9301
// for a null module; KTRMM_ERR_MEMORY when the module cannot be locked.
RESULT ZdpLangGetMessage(MM_VOID module, uint16_t number, char* buffer, size_t size);

// Language numbers. Plain table: 0-43; Windows table ("win"): 44-85, zh_CN and zh_TW 42 and 43; ISO
// table ("mac", "unix"): 88-131. Codes are matched without regard to case; unknown or null gives 135.
uint32_t ZdpLangCodeToId(const char* code);
uint32_t ZdpLangPlatformCodeToId(const char* code, const char* platform);
// Writes the code of a number of any of the three tables into `buffer` (ZDP_LANG_CODE_SIZE bytes), "en"
// when none has it; nothing for 135. 0; 0x9303 for a null buffer.
RESULT ZdpLangIdToCode(uint32_t number, char* buffer);
// The code from the plain table; "en" with 0x9305 for other numbers. 0x9303 for a null buffer.
RESULT ZdpLangIdToPlainCode(uint32_t number, char* buffer);
// 1 for the double-byte languages 25, 26, 42 and 43 (ja, ko, zh_CN, zh_TW), else 0.
int ZdpLangIsDoubleByte(uint32_t number);

// Stores the word pairs' message numbers (true, false) of the pairs t, o, y, e, a, u. Start-up only.
// 0; 0x9301 for a null module; KTRMM_ERR_MEMORY when it cannot be locked.
RESULT ZdpLangSetFormatOptions(MM_VOID module, uint16_t trueT, uint16_t falseT, uint16_t trueO,
                               uint16_t falseO, uint16_t trueY, uint16_t falseY, uint16_t trueE,
                               uint16_t falseE, uint16_t trueA, uint16_t falseA, uint16_t trueU,
                               uint16_t falseU);
// Fills the calendar-name slots from KTRD_NAME_COUNT message numbers (0 = empty): each text, cut to
// ZDP_LANG_NAME_MAX characters and at its first ";", in a block of its own. Names loaded before are freed
// first. Start-up only. 0; the first failure (0x9304, KTRMM_ERR_MEMORY), with the later slots left empty; 0x9301 for
// a null module; 0x9303 for a null array.
RESULT ZdpLangLoadNames(MM_VOID module, const uint16_t* numbers);
