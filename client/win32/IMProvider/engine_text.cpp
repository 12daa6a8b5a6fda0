/*
 * Turns terminated wide text, read from the engine or given directly, into newly allocated BSTRs.
 */
#include "client/win32/IMProvider/engine_text.h"

#include <vector>

#include "client/win32/IMProvider/error_translation.h"
#include "platform/com/com_object.h"

namespace qpcp {

HRESULT NewBstr(const wchar_t* buffer, BSTR* out)
{
    *out = SysAllocString(buffer);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT EngineText(EngineTextReader read, MM_VOID handle, BSTR* out, uint32_t units)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return qpcom::Guarded([&] {
        // The engine is told `units`, one less than the buffer holds: with 256, the 257th element
        // stays zero and ends the text.
        std::vector<wchar_t> buffer(units + 1, L'\0');
        const HRESULT hr = TranslatedResult(read(handle, buffer.data(), units));
        if (FAILED(hr)) return hr;
        return NewBstr(buffer.data(), out);
    });
}

}  // namespace qpcp
