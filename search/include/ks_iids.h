// Interface identifiers of the search engine's interfaces. InternalQueryInterface compares them
// byte for byte; the standard identifiers (IID_IUnknown, IID_IStream, ...) live in com_base.h.
#pragma once

#include "platform/com/com_base.h"

// Family A22389xx-55A0-11CF-BA61-00805F749BD1.
constexpr IID KSMakeEngineIID(std::uint32_t first)
{
    return {first, 0x55A0, 0x11CF, {0xBA, 0x61, 0x00, 0x80, 0x5F, 0x74, 0x9B, 0xD1}};
}

inline constexpr IID IID_IKSDataItem = KSMakeEngineIID(0xA2238980);
inline constexpr IID IID_IKSWordStream = KSMakeEngineIID(0xA2238983);
inline constexpr IID IID_IKSRetrieve = KSMakeEngineIID(0xA2238984);
inline constexpr IID IID_IKSIndexer = KSMakeEngineIID(0xA2238985);
inline constexpr IID IID_IKSQuery = KSMakeEngineIID(0xA2238986);
inline constexpr IID IID_IKSCharConvert = KSMakeEngineIID(0xA2238987);
inline constexpr IID IID_IVNQXEnumItems = KSMakeEngineIID(0xA223898B);
inline constexpr IID IID_IVNQXEnumGroups = KSMakeEngineIID(0xA223898C);
inline constexpr IID IID_IKSEnumWordList = KSMakeEngineIID(0xA223898D);
inline constexpr IID IID_IKSDetect = KSMakeEngineIID(0xA223898E);
inline constexpr IID IID_IKSSyntax = {
    0x2AED4241, 0xE16D, 0x11CE, {0x86, 0x10, 0x00, 0x60, 0x8C, 0x68, 0xB2, 0x10}};
