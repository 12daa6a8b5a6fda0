// Result codes of retrieval (component 0x82): registers, their stack and the hit-to-item tables.
#pragma once

#include "search/include/ks_results.h"

inline constexpr std::uint32_t KS_COMP_RETRIEVE = 0x82;
inline constexpr HRESULT KS_E_RET_MEMORY = KSFailure(KS_COMP_RETRIEVE, KS_CODE_MEMORY);         // 0x8082F000
inline constexpr HRESULT KS_E_RET_NULL = KSFailure(KS_COMP_RETRIEVE, KS_CODE_INVALID_ARG);      // 0x8082F03A
inline constexpr HRESULT KS_E_RET_ALREADY = KSFailure(KS_COMP_RETRIEVE, KS_CODE_ALREADY_INIT);  // 0x8082F03D
inline constexpr HRESULT KS_E_RET_STACK_EMPTY = KSFailure(KS_COMP_RETRIEVE, 0xCB);              // 0x8082F0CB
inline constexpr HRESULT KS_E_RET_STACK_FULL = KSFailure(KS_COMP_RETRIEVE, 0xCC);               // 0x8082F0CC
inline constexpr HRESULT KS_E_RET_DOCUMENT_RANGE = KSFailure(KS_COMP_RETRIEVE, 0xCE);           // 0x8082F0CE
inline constexpr HRESULT KS_E_RET_DAMAGED_LIST = KSFailure(KS_COMP_RETRIEVE, 0xCA);            // 0x8082F0CA
inline constexpr HRESULT KS_E_RET_DOCUMENT_MISSING = KSFailure(KS_COMP_RETRIEVE, 0x63);        // 0x8082F063
