// The provider's one process-wide last error: every engine result the provider's objects get is
// translated to a QPErrorCode here and kept for IQPIMProvider::GetLastError and GetLastErrorValue.
// Any thread may translate; readers see the latest write (no ordering between the two values).
#pragma once

#include <windows.h>

#include <cstdint>

namespace qpcp {

// Maps an engine result code to its QPErrorCode, records it as the last error and, when the code is
// not 0, the raw code as the last error value and the thread's COM error information (GetErrorInfo): the
// engine's words for the code where the code alone does not say what happened (a refused agent
// certificate, a request the agent did not answer in time), else none. Returns the mapped value.
long TranslateEngineError(uint32_t code);
// The mapping alone, without recording anything.
long MapEngineError(uint32_t code);

// E_FAIL for a non-zero engine result, S_OK for 0; the result is translated and recorded as above.
HRESULT TranslatedResult(uint32_t code);

// An engine flag, count or position into *out: *out is `preset` first, then `read` is called with the
// address of a Value preset the same way and its result translated as above; *out takes the value when
// it is 0.
template <class Value = uint32_t, class Read>
HRESULT TranslatedNumber(LONG* out, LONG preset, Read&& read)
{
    if (out == nullptr) return E_POINTER;
    *out = preset;
    Value value = static_cast<Value>(preset);
    const HRESULT hr = TranslatedResult(read(&value));
    if (SUCCEEDED(hr)) *out = static_cast<LONG>(value);
    return hr;
}

long LastErrorCode();
long LastErrorValue();

}  // namespace qpcp
