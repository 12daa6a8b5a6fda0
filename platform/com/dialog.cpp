// Dialogs, property pages and property sheets routed to their objects.
#include "platform/com/dialog.h"

namespace qpcom {

// The dialog manager reads a nonzero return as "handled". For the messages listed below, the
// return value is itself the answer, such as the brush of a WM_CTLCOLOR message. For other handled
// messages the result goes into the window's DWLP_MSGRESULT slot and TRUE is returned.
INT_PTR Dialog::Answer(HWND hwnd, UINT message, BOOL handled, LRESULT result)
{
    if (!handled) return FALSE;
    switch (message) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
        return static_cast<INT_PTR>(result);
    default:
        // A handler may have destroyed the window, as EndDialog does for a modeless dialog, so the
        // handle is tested before it is written to.
        if (::IsWindow(hwnd)) SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
}

INT_PTR CALLBACK Dialog::DialogProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    RoutedWindow* self = FromHandle(hwnd);
    if (self == nullptr) {
        // The first message of a new window finds no object yet. The one announced by DoModal or
        // Create is taken and attached here, before dispatch, so the handlers of this first
        // message can already use hwnd_.
        self = TakeAnnounced();
        if (self == nullptr) return FALSE;
        static_cast<Dialog*>(self)->Attach(hwnd);
    }
    LRESULT result = 0;
    const BOOL handled = static_cast<Dialog*>(self)->Dispatch(hwnd, message, wParam, lParam, result, true);
    return Answer(hwnd, message, handled, result);
}

INT_PTR Dialog::DoModal(HINSTANCE resources, UINT templateId, HWND parent, LPARAM initParam)
{
    // An object stands for one window at a time; -1 is also what DialogBoxParamW returns on
    // failure.
    if (hwnd_ != nullptr) return -1;
    // Set before creation, because a WM_INITDIALOG handler may already call EndDialog, which
    // chooses its way of closing by this flag.
    modal_ = true;
    AnnounceCreation(this);
    const INT_PTR result =
        DialogBoxParamW(resources, MAKEINTRESOURCEW(templateId), parent, &Dialog::DialogProcedure, initParam);
    TakeAnnounced();  // a failed creation leaves no announcement behind
    return result;
}

HWND Dialog::Create(HINSTANCE resources, UINT templateId, HWND parent, LPARAM initParam)
{
    if (hwnd_ != nullptr) return nullptr;
    modal_ = false;
    AnnounceCreation(this);
    HWND hwnd =
        CreateDialogParamW(resources, MAKEINTRESOURCEW(templateId), parent, &Dialog::DialogProcedure, initParam);
    TakeAnnounced();  // a failed creation leaves no announcement behind
    return hwnd;
}

BOOL Dialog::EndDialog(INT_PTR result)
{
    if (hwnd_ == nullptr) return FALSE;
    // DestroyWindow has no place for a result, so a modeless dialog drops it.
    return modal_ ? ::EndDialog(hwnd_, result) : DestroyWindow(hwnd_);
}

PROPSHEETPAGEW PropertyPage::PageRecord()
{
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.hInstance = resources_;
    page.pszTemplate = MAKEINTRESOURCEW(templateId_);
    page.pfnDlgProc = &PropertyPage::PageProcedure;
    // The sheet passes the page's record along with WM_INITDIALOG, and PageProcedure gets the
    // object back from this field.
    page.lParam = reinterpret_cast<LPARAM>(this);
    return page;
}

INT_PTR CALLBACK PropertyPage::PageProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = static_cast<PropertyPage*>(FromHandle(hwnd));
    if (self == nullptr) {
        // A page is known from WM_INITDIALOG on: its record carries the object.
        if (message != WM_INITDIALOG || lParam == 0) return FALSE;
        self = reinterpret_cast<PropertyPage*>(reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
        self->Attach(hwnd);
    }
    LRESULT result = 0;
    const BOOL handled = self->Dispatch(hwnd, message, wParam, lParam, result, true);
    return Answer(hwnd, message, handled, result);
}

INT_PTR ModalPropertySheet::DoModal(HWND parent, const wchar_t* caption, UINT startPage, DWORD flags)
{
    std::vector<PROPSHEETPAGEW> records;
    records.reserve(pages_.size());
    for (PropertyPage* page : pages_)
        records.push_back(page->PageRecord());
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    // PSH_PROPSHEETPAGE makes the sheet read ppsp as an array of records rather than page handles.
    header.dwFlags = PSH_PROPSHEETPAGE | flags;
    header.hwndParent = parent;
    header.pszCaption = caption;
    header.nPages = static_cast<UINT>(records.size());
    header.nStartPage = startPage;
    header.ppsp = records.data();
    return PropertySheetW(&header);
}

}  // namespace qpcom
