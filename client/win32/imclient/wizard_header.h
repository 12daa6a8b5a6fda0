// CWizardHeader: the banner at the top of wizard and invitation pages. It subclasses a static control of
// the page's template and paints it itself: a left picture (bitmap 481, or another the owner names), the
// tiled band 482 and the right picture 483 of the language library, with the control's text word-wrapped
// and centred vertically between them. Setting the control's text changes only the banner. The owning
// page destroys the control and the object on its own WM_DESTROY. Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/window.h"

namespace qpcl {

inline constexpr UINT kDefaultHeaderBitmap = 481;

class CWizardHeader : public qpcom::ContainedWindow {
  public:
    CWizardHeader() : ContainedWindow(&map_, 0), map_(*this) {}
    CWizardHeader(const CWizardHeader&) = delete;
    CWizardHeader& operator=(const CWizardHeader&) = delete;

    // Before subclassing: another left picture (0: the default 481).
    void SetLeftBitmap(UINT id) { leftId_ = id; }
    const std::wstring& Text() const { return text_; }

    // Loads the pictures, subclasses control `id` of `dialog`, gives it the left picture's height and takes
    // its text; false when there is no such control.
    bool Subclass(HWND dialog, int id);

  private:
    // The control's messages, routed here.
    class Map final : public qpcom::MessageMap {
      public:
        explicit Map(CWizardHeader& header) : header_(header) {}
        BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                  DWORD) override;

      private:
        CWizardHeader& header_;
    };
    void Paint();

    Map map_;
    UINT leftId_ = 0;
    CGdiHandle left_, tile_, right_;
    std::wstring text_;
};

// The subclassing and set-up of `header` over control `id` of `dialog` (as CWizardHeader::Subclass).
bool SubclassHeaderBitmap(CWizardHeader& header, HWND dialog, int id);

}  // namespace qpcl
