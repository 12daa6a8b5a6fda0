// The built-in keyword language and the keyword context.
#include "search/query/keyword_language.h"

#include "search/base/sort.h"
#include "search/base/wide_string.h"
#include "search/query/query_language.h"

#include <new>
#include <vector>

namespace {

// Supplies keyword strings and builds, for each context, tables of them for the query parser.
// KSPSYN_InitContext opens a context that holds a reference to its language; dmsPartaLockTable
// then returns a table, building it from the built-in pairs on first use and asking the language
// for each text. Flag bits in an entry record whether its string is obtained and whether it is
// unlocked, so a table can be unlocked between uses and locked again on the next request. Closing
// the context gives the strings back before it releases the language.
constexpr HRESULT kIndexOk = KS_INDEX_OK;
constexpr HRESULT kNoContext = KSFailure(KS_COMP_INDEX, 0xA1);
constexpr HRESULT kNoSource = KSFailure(KS_COMP_INDEX, 0x0E);
constexpr HRESULT kNoMemory = KSFailure(KS_COMP_INDEX, 0x3E);

struct Slot {
    std::vector<KSDyntEntry> table;  // with its end entry
    bool built = false;
};

struct Context {
    IKSLangCodes* lang = nullptr;  // one reference
    Slot slots[3];
};

int Dynt_table_sort_cmp(const void* a, const void* b, const void*)
{
    const auto* x = static_cast<const KSDyntEntry*>(a);
    const auto* y = static_cast<const KSDyntEntry*>(b);
    return ks_wcscmp(x->text, y->text);
}

const KSKeywordPair* get_table(ULONG index, ULONG* count)
{
    switch (index) {
    case KSDYNT_SWITCHES:
        *count = KS_SEARCH_SWITCHES;
        return dmelng_search_switch();
    case KSDYNT_OPERATORS:
        *count = KS_SEARCH_OPS;
        return dmelng_search_ops;
    case KSDYNT_FIELDS:
        *count = KS_SEARCH_SUMM_FIELDS;
        return dmelng_search_summ_fields();
    default:
        *count = 0;
        return nullptr;
    }
}

}  // namespace

HRESULT CKSPLangNormal::GetString(ULONG number, void** handle, unsigned short** text)
{
    const unsigned short* s = KSKeywordString(number);
    // Zero means failure here, although an HRESULT test such as FAILED would take it for success;
    // dmeDyntGetString compares with 0 instead.
    if (s == nullptr) return 0;
    if (handle != nullptr) *handle = const_cast<unsigned short*>(s);
    if (text != nullptr) *text = const_cast<unsigned short*>(s);
    return 1;
}
// GetString hands out the existing string without copying it, so there is nothing to free.
HRESULT CKSPLangNormal::FreeString(void*)
{
    return 0;
}
HRESULT CKSPLangNormal::UnlockString(void*)
{
    return 0;
}
HRESULT CKSPLangNormal::LockString(void* handle, unsigned short** text)
{
    // Handle and text are the same pointer, so locking again yields the address GetString gave.
    if (text != nullptr) *text = static_cast<unsigned short*>(handle);
    return 0;
}

IKSLangCodes* CreateStandardLanguage()
{
    return new (std::nothrow) CKSPLangNormal(nullptr);
}

HRESULT dmeDyntInit(void** ctx, IKSLangCodes* lang)
{
    auto* context = new (std::nothrow) Context;
    if (context == nullptr) return kNoMemory;
    context->lang = lang;
    if (lang != nullptr) lang->AddRef();
    *ctx = context;
    return kIndexOk;
}

void dmeDyntShutdown(void* ctx)
{
    if (ctx == nullptr) return;
    // The tables go first because their strings are unlocked and freed through the language, which
    // may cease to exist at the Release below.
    for (ULONG i = 0; i < 3; ++i) dmeDyntUnxTable(i, 1, 1, ctx);
    auto* context = static_cast<Context*>(ctx);
    if (context->lang != nullptr) context->lang->Release();
    delete context;
}

IKSLangCodes* dmeDyntGetLang(void* ctx)
{
    // No reference is added, so a caller that keeps the pointer beyond the life of the context
    // needs its own.
    return ctx == nullptr ? nullptr : static_cast<Context*>(ctx)->lang;
}

HRESULT dmeDyntLockTable(ULONG index, KSDyntEntry** table, ULONG count, const void* source, ULONG /*value*/,
                         void* ctx, IKSLangCodes** lang)
{
    if (ctx == nullptr || index > 2) return kNoContext;
    auto* context = static_cast<Context*>(ctx);
    if (lang != nullptr) *lang = context->lang;
    Slot& slot = context->slots[index];
    if (slot.built) {
        // Strings may have been unlocked since the last use. dmeDyntGetString locks those again
        // and asks once more for any the language did not supply before.
        for (auto& e : slot.table)
            if (e.number != 0) dmeDyntGetString(&e, context->lang);
        *table = slot.table.data();
        return kIndexOk;
    }
    // dmsPartaLockTable takes this failure as its cue to come back with the built-in pairs.
    if (source == nullptr) return kNoSource;
    const auto* pairs = static_cast<const KSKeywordPair*>(source);
    try {
        // The extra zeroed entry is the end mark: with count 3, entries 0 to 2 hold keywords and
        // entry 3 has number 0.
        slot.table.assign(count + 1, KSDyntEntry{});
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    for (ULONG i = 0; i < count; ++i) {
        KSDyntEntry& e = slot.table[i];
        e.number = pairs[i].number;
        e.value = pairs[i].value;
        dmeDyntGetString(&e, context->lang);
    }
    // Switches and fields are put in text order, while operators keep the order of their source.
    // The sort covers count entries, so the end entry stays last.
    if (index != KSDYNT_OPERATORS &&
        !is_sorted(slot.table.data(), count, sizeof(KSDyntEntry), Dynt_table_sort_cmp, nullptr))
        quqsort(slot.table.data(), count, sizeof(KSDyntEntry), Dynt_table_sort_cmp, nullptr);
    slot.built = true;
    *table = slot.table.data();
    return kIndexOk;
}

HRESULT dmeDyntUnxTable(ULONG index, ULONG unlock, ULONG release, void* ctx)
{
    if (ctx == nullptr || index > 2) return kNoContext;
    auto* context = static_cast<Context*>(ctx);
    Slot& slot = context->slots[index];
    if (!slot.built) return kIndexOk;
    IKSLangCodes* lang = context->lang;
    for (auto& e : slot.table) {
        if (e.number == 0 || !(e.flags & 1)) continue;
        // Bit 0x2 records the unlocking, so releasing a table that is already unlocked goes
        // straight to FreeString without a second UnlockString.
        if ((unlock || release) && !(e.flags & 2)) {
            if (lang != nullptr) lang->UnlockString(e.handle);
            e.flags |= 2;
        }
        if (release == 1) {
            if (lang != nullptr) lang->FreeString(e.handle);
            e.flags = 0;
        }
    }
    if (release == 1) {
        // Pointers handed out by dmeDyntLockTable are invalid from here on, and the next lock
        // needs a source to build the table again.
        slot.table.clear();
        slot.built = false;
    }
    return kIndexOk;
}

unsigned short* dmeDyntGetString(KSDyntEntry* entry, IKSLangCodes* lang)
{
    if (entry == nullptr || lang == nullptr) return nullptr;
    if (!(entry->flags & 1)) {
        if (lang->GetString(entry->number, &entry->handle, &entry->text) == 0) {
            entry->text = nullptr;
            return nullptr;
        }
        entry->flags = 1;
    } else if (entry->flags & 2) {
        lang->LockString(entry->handle, &entry->text);
        entry->flags &= ~2u;
    }
    return entry->text;
}

HRESULT dmsPartaLockTable(ULONG index, KSDyntEntry** table, void* ctx, IKSLangCodes** lang)
{
    HRESULT hr = dmeDyntLockTable(index, table, 0, nullptr, 0, ctx, lang);
    // Only "no source", 0x8004F00E with 0xF00E in its low half, leads to a build. Success and
    // other failures go straight back to the caller.
    if (hr >= 0 || (static_cast<ULONG>(hr) & 0xFFFF) != 0xF00E) return hr;
    ULONG count = 0;
    const KSKeywordPair* source = get_table(index, &count);
    return dmeDyntLockTable(index, table, count, source, 0, ctx, lang);
}

HRESULT dmsPartaLookupID(ULONG index, ULONG value, ULONG* number)
{
    ULONG count = 0;
    const KSKeywordPair* table = get_table(index, &count);
    if (table == nullptr) return kNoSource;
    // When several pairs share the value, the first one in the table is reported.
    for (ULONG i = 0; i < count; ++i) {
        if (table[i].value == value) {
            if (number != nullptr) *number = table[i].number;
            return kIndexOk;
        }
    }
    return static_cast<HRESULT>(0x80040000u);
}

void* KSPSYN_InitContext(IKSLangCodes* lang)
{
    if (lang == nullptr) lang = CreateStandardLanguage();
    if (lang == nullptr) return nullptr;
    // A language made here starts with count 0. This reference makes it 1, dmeDyntInit raises it
    // to 2, and the Release below leaves the context's own; if dmeDyntInit fails, that Release
    // drops the last one.
    lang->AddRef();
    void* ctx = nullptr;
    const HRESULT hr = dmeDyntInit(&ctx, lang);
    lang->Release();
    return hr < 0 ? nullptr : ctx;
}

void KSPSYN_CloseContext(void* ctx)
{
    dmeDyntShutdown(ctx);
}
