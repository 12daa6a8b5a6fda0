// CResultsTip: the hover tip of the search results list (window class "QPResultsTip"): a found user's
// display name with the e-mail address and telephone number below it, in the contact tip's manner.
// Main thread.
#pragma once

#include <windows.h>

#include "client/win32/imclient/contact_tip.h"
#include "client/win32/IMSession/session_types.h"

namespace qpcl {

class CResultsTip : public CContactTipWnd {
  public:
    CResultsTip() { multiLine_ = true; }
    // The text shown for `user`: its display name, then a line for each "Internet EMail Address" and
    // "telephoneNumber" property.
    static std::wstring TextFor(IQPContact* user);
    void ShowFor(IQPContact* user) { ShowText(TextFor(user)); }

  protected:
    qpcom::WindowClass& WindowClassInfo() override;
};

}  // namespace qpcl
