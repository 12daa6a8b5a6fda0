// Index verification: reads an index pair (a main index and its incremental index) and reports
// every inconsistency it finds to the host's notify site as status 21. Six checks, chosen by a
// bit mask: word order, granule cross-reference, record counts, groups and items, word-list index
// and packet checksums. A check never changes an index; the indexes are outside input, so every
// position, length and count is checked before it is used.
//
// A check stops at the first finding the site answers negatively, and the later selected checks
// still run. Whenever anything was reported, the result is 0x80040000 | the first finding code, so
// a damaged index never passes as sound.
#pragma once

#include "search/include/ks_interfaces.h"
#include "search/include/ks_records.h"
#include "search/include/ks_results.h"

#include <cstdint>

inline constexpr HRESULT KS_E_CHK_NO_STREAM = KSFailure(KS_COMP_INDEX, 0x3B);  // 0x8004F03B
inline constexpr HRESULT KS_E_CHK_SELECTION = KSFailure(KS_COMP_INDEX, 0x48);  // 0x8004F048
inline constexpr HRESULT KS_E_CHK_INC_DAMAGED = KSFailure(KS_COMP_INDEX, 0x51);  // 0x8004F051
inline constexpr HRESULT KS_E_CHK_CHECKSUM = KSFailure(KS_COMP_INDEX, 0x65);   // 0x8004F065
inline constexpr HRESULT KS_E_CHK_UNCOMPARABLE = KSFailure(KS_COMP_INDEX, 0x38);  // 0x8004F038

// Check mask bits.
inline constexpr std::uint32_t kCheckWords = 0x0001;
inline constexpr std::uint32_t kCheckGranules = 0x0004;
inline constexpr std::uint32_t kCheckChecksums = 0x0040;
inline constexpr std::uint32_t kCheckWordOrder = 0x0080;
inline constexpr std::uint32_t kCheckCounts = 0x0100;
inline constexpr std::uint32_t kCheckGroups = 0x0400;
inline constexpr std::uint32_t kCheckWordIndex = 0x0800;
// Selection values.
inline constexpr std::uint32_t kSelectMain = 0x10000;
inline constexpr std::uint32_t kSelectInc = 0x20000;

// The record whose address goes with every finding (second argument of status 21).
struct KS_CHECK_CONTEXT {
    std::uint32_t zero[3];
    std::uint32_t code;  // 0xF060 or 0xF061
    std::uint16_t zero2;
    std::uint16_t number;  // 80 or 81
};

// Runs the checks `options` selects on `main` and `inc` (either may be null when not selected).
// `site` receives findings and progress (null: every finding stops its check); `com` compares
// group and item IDs (null: byte for byte). Returns 0x00040000 when nothing was found;
// 0x80040000 | the first finding code; 0x8004F048 selection 0; 0x8004F03B a selected index not
// given; or the failure that ended the checks (unreadable file information, 0x8004F065 a
// checksum, memory, a stream).
HRESULT KSCheckIndexes(IStream* main, IStream* inc, IKSNotifySite* site, IKSRepository* com,
                       __MIDL_IKSIndexer_0002* options);

// Compares the old pair `main` / `inc` (inc may be null) with `fresh`, an index made from it by a
// squeeze or merge: the same live items (matched by group and item ID) and, word by word, the same
// items. Findings as KSCheckIndexes; 0x8004F038 when `fresh` carries delete lists; 0x8004F03B
// without `main` or `fresh`.
HRESULT KSCompareIndexes(IStream* main, IStream* inc, IStream* fresh, IKSNotifySite* site, IKSRepository* com,
                         __MIDL_IKSIndexer_0002* options);
