// The hover tip of the search results list.
#include "client/win32/imclient/results_tip.h"

#include <commctrl.h>

#include "client/win32/imclient/provider_wrappers.h"

namespace qpcl {

// Gives the tip its own window class based on the system tooltip, and builds its text from a
// user's display name and selected properties.
qpcom::WindowClass& CResultsTip::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPResultsTip", 0, nullptr, nullptr, TOOLTIPS_CLASSW};
    return cls;
}

std::wstring CResultsTip::TextFor(IQPContact* user)
{
    std::wstring text = GetContactDisplayName(user).Text();
    const long count = wrap::GetProperties(user);
    for (long i = 0; i < count; ++i) {
        qpcom::Bstr name, value;
        // A property that cannot be read is left out; the lines follow the provider's property
        // order.
        if (FAILED(wrap::GetProperty(user, i, name.Out(), value.Out()))) continue;
        const std::wstring key = name.Text();
        if (key == L"Internet EMail Address" || key == L"telephoneNumber") text += std::wstring(L"\r\n") + value.Text();
    }
    return text;
}

}  // namespace qpcl
