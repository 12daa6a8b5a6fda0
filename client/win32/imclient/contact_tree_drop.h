// CContactTreeDropTarget: the drop target of every contact tree window. It takes contacts dragged from a
// contact tree of this process (moved or copied into a folder, re-ordered, or invited into the
// conversation of a participants list), vCard text and dropped ".vcf" files, shows where a drop would
// land (an insertion line, a highlighted folder or contact row), and scrolls the tree while the pointer
// stays near its top or bottom edge. Main thread (OLE's drag loop); the tree owns one reference.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "client/win32/imclient/contact_drag.h"

namespace qpcl {

class CContactTreeWnd;

class CContactTreeDropTarget : public qpcom::ComObject<CContactTreeDropTarget, IDropTarget> {
  public:
    explicit CContactTreeDropTarget(CContactTreeWnd* tree) : tree_(tree) {}

    // Registers the target for the tree's window; false when RegisterDragDrop refuses.
    bool Register(HWND window);
    // Revokes the registration (only when registered).
    void Revoke();

    STDMETHODIMP DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
    STDMETHODIMP DragOver(DWORD keys, POINTL point, DWORD* effect) override;
    STDMETHODIMP DragLeave() override;
    STDMETHODIMP Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

  private:
    enum class Feedback { kEntering, kMoving, kLeaving };
    bool Offers(IDataObject* data, UINT format) const;
    // The effect for dragged contacts at `point` (tree client coordinates), with the insertion line, the
    // folder highlight and the drag picture brought up to date.
    DWORD ContactFeedback(POINT point, DWORD effect, Feedback state);
    DWORD FileFeedback(POINT point);
    void SetHighlight(struct CContactTreeItem* row);
    void SetDropLine(int y, bool force);
    void DropFiles(HDROP drop, POINT point);

    ModuleLockHolder lock_;
    CContactTreeWnd* tree_;
    HWND window_ = nullptr;
    bool registered_ = false;
    qpcom::ComPtr<IDataObject> data_;
    bool firstOver_ = false;
    bool repaintPending_ = false;
    int scrollDirection_ = -1;  // SB_LINEUP, SB_LINEDOWN or -1
    DWORD scrollZoneTick_ = 0;
    bool inScrollZone_ = false;
    POINT lastPoint_{-1, -1};
};

}  // namespace qpcl
