// CResultsList: the list of users a directory search found: a report-style list view (an existing
// control of a dialog, subclassed with its header) with a hidden column 0 and up to seven visible
// columns the user chooses, reorders and resizes; their order and widths are kept in HKCU
// "SearchColumnOrder" and "SearchColumnWidths" by their titles in the current language. Rows carry
// their provider user object as item data; the owner inserts them, forwards WM_DRAWITEM and
// WM_MEASUREITEM of the control, and sorts on header clicks. The header paints itself with the sort
// arrow; a tip shows a row's name, e-mail and telephone. Main thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/results_tip.h"
#include "platform/com/window.h"

namespace qpcl {

constexpr UINT_PTR kResultsTipTimer = 96;
constexpr UINT kResultsFirstColumnCommand = 506;
constexpr UINT kResultsLastColumnCommand = 512;

class CResultsList : public qpcom::WindowImpl {
  public:
    CResultsList();
    ~CResultsList() override;

    // Takes the list view `controlId` of `dialog`; its window.
    HWND Attach(HWND dialog, int controlId);
    void SetFrozen(bool frozen);
    void SortInitial();
    void SortByColumn(int headerItem);
    // Sorts the rows again by the current sort column and direction.
    void Sort();
    void SelectAll();
    void DrawItem(const DRAWITEMSTRUCT* item);
    void MeasureItem(MEASUREITEMSTRUCT* item);

    // The visible columns' ids in display order.
    std::vector<int> ColumnIds() const;
    int SortColumn() const { return sortColumn_; }
    bool Ascending() const { return ascending_; }
    HWND Header() const { return header_.Handle(); }
    const CResultsTip& Tip() const { return tip_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_COMMAND_RANGE_HANDLER(kResultsFirstColumnCommand, kResultsLastColumnCommand, OnChooseColumn)
        QP_COMMAND_RANGE_HANDLER(513, 514, OnRepaintCommand)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButton)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnButton)
        QP_MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnDoubleClick)
        QP_MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
        QP_MESSAGE_HANDLER(WM_NOTIFY, OnHeaderNotify)
    QP_ALT_MSG_MAP(1)
        QP_MESSAGE_HANDLER(WM_PAINT, OnHeaderPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnHeaderErase)
        QP_MESSAGE_HANDLER(WM_NCHITTEST, OnHeaderHitTest)
        QP_MESSAGE_HANDLER(WM_SETCURSOR, OnHeaderSetCursor)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnHeaderButtonDown)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnHeaderButtonUp)
        QP_MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnHeaderDoubleClick)
        QP_MESSAGE_HANDLER(WM_RBUTTONUP, OnHeaderRightButtonUp)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    struct Column {
        int id;
        int width;
        std::wstring title;
    };

    // Columns (results_list_columns.cpp).
    void LoadColumns();
    void SaveColumns();
    void AddColumn(int id, int width);
    void RemoveColumn(int id);
    int VisibleCount() const;
    // Header item indexes of the visible columns in display order.
    std::vector<int> DisplayOrder() const;
    int ColumnIdAt(int headerItem) const;
    int BestWidth(int headerItem);
    void ShowColumnChooser(POINT screen);

    // Rows and sorting.
    std::wstring KeyOf(IQPContact* user, int column) const;
    static int CALLBACK Compare(LPARAM first, LPARAM second, LPARAM self);
    void DrawHeader(HDC dc);

    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnChooseColumn(WORD, WORD id, HWND, BOOL&);
    LRESULT OnRepaintCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnButton(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDoubleClick(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnHeaderHitTest(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderSetCursor(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderDoubleClick(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderRightButtonUp(UINT, WPARAM, LPARAM, BOOL&);

    void HideTip();
    // The signed client point of a mouse message.
    static POINT PointOf(LPARAM lParam)
    {
        return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    }

    qpcom::ContainedWindow header_;
    CBitmapImage icons_;      // presence strip 300
    CBitmapImage arrowUp_;    // 484, ascending
    CBitmapImage arrowDown_;  // 485, descending
    int sortColumn_ = 0;
    bool ascending_ = true;
    UINT_PTR tipTimer_ = 0;
    bool frozen_ = false;
    bool leaveTracking_ = false;
    bool hitNowhere_ = false;  // the last header hit test was over the hidden column
    RECT tipRect_{};
    int pressedItem_ = -1;
    CResultsTip tip_;
};

}  // namespace qpcl
