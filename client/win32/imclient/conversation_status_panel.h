// CConversationStatusPanel: the painted panel in a conversation window's status bar (control 397): a small
// animation (someone typing, or a message arrived), one line of status text (who is typing; when the last
// message came) and two icons telling whether the server logs the conversation and whether it is encrypted,
// each with a one-line tip under the pointer. The text under a typing notice comes back when the typing
// ends. The panel keeps its window text equal to the line it shows. Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/window.h"

namespace qpcl {

class CConversationStatusPanel : public qpcom::ContainedWindow {
  public:
    CConversationStatusPanel();
    CConversationStatusPanel(const CConversationStatusPanel&) = delete;
    CConversationStatusPanel& operator=(const CConversationStatusPanel&) = delete;

    // Makes the panel as a child of `statusBar` with its font and two hidden animations; false when the
    // panel or the typing animation could not be made.
    bool Create(HWND statusBar);
    // A status text, announced by the message animation played once.
    void SetText(const std::wstring& text);
    // Text 116 with `name` over the status text, with the typing animation.
    void ShowTypingNotice(const std::wstring& name);
    // The status text again; 0 (nothing done) when no typing notice was shown.
    int ClearTypingNotice();
    void SetLogged(bool on);
    void SetSecure(bool on);
    void RefreshColors();
    // After the status bar was sized.
    void Layout();
    // Whether client x lies over one of the two icons.
    bool HitTestIcons(int x) const;
    void ShowIconTip(int x);
    void HideIconTip();
    void DestroyAnimations();

    bool TypingShown() const { return typing_; }
    const std::wstring& Text() const { return current_; }
    HWND Tip() const { return tip_; }

  private:
    class Map final : public qpcom::MessageMap {
      public:
        explicit Map(CConversationStatusPanel& panel) : panel_(panel) {}
        BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                  DWORD) override;

      private:
        CConversationStatusPanel& panel_;
    };
    void Paint();
    void Show(const std::wstring& text);
    void PlayMessageAnimation();
    void StopTyping();

    Map map_;
    CGdiHandle brush_;
    CGdiHandle font_;
    HWND typingAnimation_ = nullptr;
    HWND messageAnimation_ = nullptr;
    HWND tip_ = nullptr;
    std::wstring current_;
    std::wstring saved_;
    bool typing_ = false;
    bool messageAnimationUsed_ = false;
    bool logged_ = false;
    bool secure_ = false;
    bool tracking_ = false;
};

}  // namespace qpcl
