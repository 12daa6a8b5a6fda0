// Dialog objects of the window class library: modal and modeless dialogs from a template of a resource
// module (our language library or the program), property pages and the modal property sheet that holds
// them. A dialog routes its messages through its message map 0 like any window object; what no handler
// takes goes to the system's dialog handling.
#pragma once

#include <windows.h>
#include <prsht.h>

#include <vector>

#include "platform/com/window.h"

namespace qpcom {

class Dialog : public RoutedWindow, public MessageMap {
  public:
    // Runs the dialog `templateId` of `resources` modally; EndDialog's result, or -1 when the dialog
    // could not be made.
    INT_PTR DoModal(HINSTANCE resources, UINT templateId, HWND parent, LPARAM initParam = 0);
    // Creates the dialog modelessly; its window, or null. The owner destroys it with DestroyWindow.
    HWND Create(HINSTANCE resources, UINT templateId, HWND parent, LPARAM initParam = 0);
    // Ends a modal dialog with `result` (a modeless one is destroyed instead).
    BOOL EndDialog(INT_PTR result);
    bool IsModal() const { return modal_; }
    HWND Item(int id) const { return GetDlgItem(hwnd_, id); }

  protected:
    BOOL Route(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        return ProcessWindowMessage(hwnd_, message, wParam, lParam, result, 0);
    }
    // The dialog procedure of our dialogs: a handled message's result goes where the dialog manager
    // expects it (the return value for the few messages that return directly, else DWLP_MSGRESULT).
    static INT_PTR CALLBACK DialogProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR Answer(HWND hwnd, UINT message, BOOL handled, LRESULT result);

  private:
    bool modal_ = false;
};

// One page of a property sheet; its template comes from `resources`. The page's window exists while
// the sheet shows it; PSN_* notifications come to the map as WM_NOTIFY.
class PropertyPage : public Dialog {
  public:
    PropertyPage(HINSTANCE resources, UINT templateId) : resources_(resources), templateId_(templateId) {}
    // The record the sheet is built from.
    PROPSHEETPAGEW PageRecord();

  private:
    static INT_PTR CALLBACK PageProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HINSTANCE resources_;
    UINT templateId_;
};

// A modal property sheet over pages that the caller owns and keeps alive while it runs.
class ModalPropertySheet {
  public:
    void AddPage(PropertyPage* page) { pages_.push_back(page); }
    // Shows the sheet starting at page `startPage`; PropertySheetW's result (-1 on failure).
    INT_PTR DoModal(HWND parent, const wchar_t* caption, UINT startPage = 0, DWORD flags = 0);

  private:
    std::vector<PropertyPage*> pages_;
};

}  // namespace qpcom
