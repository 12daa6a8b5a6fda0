// The library's one export: registering the date window classes.
#include "client/win32/datectrl/qpcd32.h"

#include "client/win32/datectrl/date_classes.h"

namespace qpcd {

namespace {
// Registers the three window classes of the date controls and keeps the module handle they are
// registered under. InitHBDateCtrls has to run first: until then ModuleInstance gives null and
// ItemTypeMessage gives 0. A repeated call skips the classes that already exist. DllMain does no
// work, so loading the library alone registers nothing.
HINSTANCE g_instance = nullptr;
UINT g_itemTypeMessage = 0;

bool IsRegistered(const wchar_t* name)
{
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    return GetClassInfoExW(g_instance, name, &info) != FALSE;
}

void Register(const wchar_t* name, UINT style, WNDPROC proc, HCURSOR cursor)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = proc;
    // Windows zeroes these extra bytes, so a window procedure reading slot 0 before storing its
    // pointer gets null.
    wc.cbWndExtra = sizeof(void*);  // the control's instance pointer
    wc.hInstance = g_instance;
    wc.hCursor = cursor;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}
}  // namespace

HINSTANCE ModuleInstance()
{
    return g_instance;
}

UINT ItemTypeMessage()
{
    return g_itemTypeMessage;
}

}  // namespace qpcd

void InitHBDateCtrls(HINSTANCE instance)
{
    using namespace qpcd;
    // Must come before the first IsRegistered call, since both the lookup and the registration use
    // this handle.
    g_instance = instance;
    if (!IsRegistered(kSmallMonthClass)) {
        Register(kSmallMonthClass, CS_GLOBALCLASS | CS_DBLCLKS, SmallMonthProc, nullptr);
        g_itemTypeMessage = RegisterWindowMessageW(L"HBWindowItemTypeMsg");
    }
    if (!IsRegistered(kDatePickerClass))
        Register(kDatePickerClass, CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW, DatePickerProc,
                 LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    if (!IsRegistered(kMonthGridClass))
        Register(kMonthGridClass, CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW, MonthGridProc,
                 LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
