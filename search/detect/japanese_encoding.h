// Guessing the Japanese encoding of a stream from its bytes: EUC-JP, Shift-JIS, ISO-2022-JP or
// undecided. Reads from the start of the stream until the first decisive byte. One thread at a time.
#pragma once

#include "platform/com/com_base.h"

// Encoding codes.
inline constexpr ULONG KS_JAPANESE_EUC = 10;
inline constexpr ULONG KS_JAPANESE_SJIS = 11;
inline constexpr ULONG KS_JAPANESE_EUC_OR_SJIS = 12;  // undecided
inline constexpr ULONG KS_JAPANESE_JIS = 13;          // ISO-2022-JP
inline constexpr ULONG KS_JAPANESE_NONE = 14;         // only bytes that fit every encoding
inline constexpr ULONG KS_JAPANESE_NEITHER = 15;      // bytes that fit no Japanese encoding

// Seeks `stream` to 0 and scans it. 0 with *code set (also at the end of the stream); a seek or read
// failure of the stream unchanged (then *code is not set).
HRESULT KSDetectJapaneseStream(IStream* stream, ULONG* code);
