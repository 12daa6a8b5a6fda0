// The only exceptions the client raises: a COM error for a text that cannot be allocated
// (E_OUTOFMEMORY) or a required COM object that is missing (E_POINTER). The window procedure of the
// program catches them; COM methods turn them into their result with qpcom::Guarded-style guards.
#pragma once

#include <windows.h>

#include <exception>

#include "platform/com/com_ptr.h"

namespace qpcl {

class ComError : public std::exception {
  public:
    explicit ComError(HRESULT code) : code_(code) {}
    HRESULT Code() const { return code_; }
    const char* what() const noexcept override { return "COM error"; }

  private:
    HRESULT code_;
};

[[noreturn]] inline void RaiseComError(HRESULT code)
{
    throw ComError(code);
}

// Gives `holder` a copy of `text` (null gives the empty text); raises E_OUTOFMEMORY when the copy
// cannot be made.
inline qpcom::Bstr& BstrAssign(qpcom::Bstr& holder, const wchar_t* text)
{
    qpcom::Bstr copy(text != nullptr ? text : L"");
    if (copy.Get() == nullptr) RaiseComError(E_OUTOFMEMORY);
    holder = std::move(copy);
    return holder;
}

}  // namespace qpcl
