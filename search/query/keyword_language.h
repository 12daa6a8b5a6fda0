// Keyword languages of the query parser: CKSPLangNormal, the built-in language that serves the
// keyword strings of total_table, and the keyword context (dmeDynt*, dmsParta*, KSPSYN_*) that
// holds one language's switch, operator and field tables for the parses made with it. A context
// belongs to one thread at a time.
#pragma once

#include "platform/com/com_base.h"
#include "search/base/vn_unknown.h"
#include "search/include/ks_interfaces.h"

// The built-in language: GetString(n) gives entry n-2 of total_table as handle and text.
class CKSPLangNormal final : public IKSLangCodes, public IVNUnknown {
  public:
    explicit CKSPLangNormal(IUnknown* outer) : IVNUnknown(outer) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return IVNUnknown::QueryInterface(iid, out); }
    ULONG AddRef() override { return IVNUnknown::AddRef(); }
    ULONG Release() override { return IVNUnknown::Release(); }
    // Non-zero (1) with the string, or 0 for a number outside 2..130.
    HRESULT GetString(ULONG number, void** handle, unsigned short** text) override;
    HRESULT FreeString(void* handle) override;
    HRESULT UnlockString(void* handle) override;
    HRESULT LockString(void* handle, unsigned short** text) override;
};

// A new built-in language with count 0, or null.
IKSLangCodes* CreateStandardLanguage();

// One entry of a built keyword table; the table ends with an entry whose number is 0.
struct KSDyntEntry {
    ULONG flags;  // 0x1 string obtained, 0x2 string unlocked
    ULONG number;
    unsigned short* text;
    ULONG value;
    void* handle;
};

// Table indexes of a context.
enum : ULONG { KSDYNT_SWITCHES = 0, KSDYNT_OPERATORS = 1, KSDYNT_FIELDS = 2 };

// A new context for `lang` (one reference taken) in *ctx: 0x00040000, or 0x8004F03E.
HRESULT dmeDyntInit(void** ctx, IKSLangCodes* lang);
// Frees every built table (unlocking and freeing their strings) and the context.
void dmeDyntShutdown(void* ctx);
IKSLangCodes* dmeDyntGetLang(void* ctx);
// The built table `index` in *table (building it from `source`, `count` pairs, when needed).
// 0x00040000; 0x8004F0A1 null context; 0x8004F00E no source for a table not yet built;
// 0x8004F03E no memory.
HRESULT dmeDyntLockTable(ULONG index, KSDyntEntry** table, ULONG count, const void* source, ULONG value,
                         void* ctx, IKSLangCodes** lang);
// Unlocks the strings of table `index` (`unlock` or `release`); `release` = 1 also frees them and
// the table. 0x00040000, or 0x8004F0A1 for a null context.
HRESULT dmeDyntUnxTable(ULONG index, ULONG unlock, ULONG release, void* ctx);
// The entry's text, obtaining or re-locking it as needed; null when the language has none.
unsigned short* dmeDyntGetString(KSDyntEntry* entry, IKSLangCodes* lang);
// dmeDyntLockTable with the built-in pairs of table `index`.
HRESULT dmsPartaLockTable(ULONG index, KSDyntEntry** table, void* ctx, IKSLangCodes** lang);
// The string number of `value` in the built-in table `index`: 0x00040000, 0x80040000 not found,
// 0x8004F00E no such table.
HRESULT dmsPartaLookupID(ULONG index, ULONG value, ULONG* number);

// A context for `lang` (null: a new built-in language), or null.
void* KSPSYN_InitContext(IKSLangCodes* lang);
void KSPSYN_CloseContext(void* ctx);
