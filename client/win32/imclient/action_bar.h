// CActionBar: the conversation window's action list, a caption pane whose hosted child (a "static"
// container, id 4402) holds a column of link buttons: "invite" (command 32855) and "e-mail the
// participants" (32863), then one link per plug-in action declared for conversations and for panes, in
// the plug-in list's order, six links at most. The container posts the conversation commands its links
// send (32833, 32855, 32863, 32864) on to the conversation window. Main thread.
#pragma once

#include <windows.h>

#include <memory>

#include "client/win32/imclient/caption_pane.h"
#include "client/win32/imclient/link_button.h"

namespace qpcl {

struct CPluginInfo;

class CActionBar : public CCaptionPane {
  public:
    static constexpr int kMaxButtons = 6;

    CActionBar() = default;
    ~CActionBar() override = default;

    // Whether a plug-in record becomes a link of the bar: an action for conversations and panes.
    static bool Qualifies(const CPluginInfo& record);
    // The sum of the buttons' heights at `width` (each at least 20), kept as the content height.
    int MeasureButtons(int width);
    // Repaints the bar, every button (rendered anew), the container and the caption.
    void InvalidateAll();
    // The links' background, and the buttons for the tests.
    void SetButtonsBackColor(COLORREF color);
    int ButtonCount() const { return count_; }
    CLinkButton* Button(int index) { return index >= 0 && index < count_ ? &buttons_[index] : nullptr; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnBarCreate)
        QP_MESSAGE_HANDLER(WM_SIZE, OnBarSize)
        QP_CHAIN_MSG_MAP(CCaptionPane)
    QP_ALT_MSG_MAP(1)
        QP_MESSAGE_HANDLER(WM_COMMAND, OnContainerCommand)
    QP_ALT_MSG_MAP(2)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnCaptionNoErase)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnSetCursor)
    QP_END_MSG_MAP()

  private:
    LRESULT OnBarCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnBarSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnContainerCommand(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCaptionNoErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    void BuildButtons();
    static int HeightAt(CLinkButton& button, int width);

    std::unique_ptr<CLinkButton[]> buttons_;
    int count_ = 0;
    qpcom::ContainedWindow container_{this, 1};
};

}  // namespace qpcl
