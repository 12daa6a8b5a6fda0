// CRichEditCtl: one "RichEdit20W" control of the client (compose box, transcript, archive view and other
// rich-text fields) with a small vocabulary over its messages: text and selection, clipboard and undo,
// character formats with the user's font choice, find, printing with a header, pictures through the
// control's OLE interface, drag-and-drop registration. Positions and lengths are UTF-16 units; sizes
// in character formats are twips, the size setters take points. Every operation assumes the control's
// window exists and runs on the thread that owns it (the client's main thread).
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <richedit.h>
#include <richole.h>

#include <string>

#include "client/win32/richtext/rich_edit_stream.h"
#include "platform/com/window.h"

namespace qpcl {

class CRichEditDropTarget;

// The edit-stream callbacks (cookies: a `const char*` cursor; a StreamBuffer).
using qprich::StreamBuffer;
using qprich::StreamInFromText;
using qprich::StreamOutToBuffer;

class CRichEditCtl : public qpcom::ContainedWindow {
  public:
    // The control's messages go to `owner`'s message map under `mapId`.
    CRichEditCtl(qpcom::MessageMap* owner, DWORD mapId);
    // For a control whose messages need no owner: all of them go to the control's own class.
    CRichEditCtl();
    // Releases the drop target's reference and the OLE interface; does not revoke the drop target (the
    // owner calls DisableDropTarget before the window goes).
    virtual ~CRichEditCtl();

    // Creates the control ("RichEdit20W", its library loaded on first use) as a child of `parent`, its
    // messages routed through this object; null on failure. An owner may instead SubclassWindow a
    // control it made.
    HWND Create(HWND parent, const RECT& rect, DWORD style, DWORD exStyle = 0, UINT id = 0);

    bool GetOleInterface();
    void ReleaseOleInterface();
    IRichEditOle* OleInterface() const { return ole_; }
    // The user value of the control's OLE object `index`, or -1 when there is no such object.
    long GetOleObjectUser(long index) const;

    bool EnableDropTarget();
    void DisableDropTarget();

    // Text and selection.
    long GetTextLength() const;
    // The text from `first` to `last` (-1: to the end); empty when nothing was copied.
    std::wstring GetTextRange(long first, long last) const;
    std::wstring GetText() const { return GetTextRange(0, -1); }
    bool HasSelection() const;
    void SelectAll();
    long SetCaretToEnd();
    void ReplaceSel(const std::wstring& text, bool undoable = true);
    void DeleteForward();
    void DeleteLastChar();
    void RemoveOldestText();
    void ScrollToStart();
    void Copy();
    void Cut();
    void Paste();
    void Undo();
    bool CanUndo() const;
    void EmptyUndoBuffer();
    void GetCaretScreenPos(POINT* point) const;
    int GetLineHeight() const;
    const std::wstring& LineBreak() const { return lineBreak_; }

    // Character format: `all` formats the whole text, otherwise the selection.
    void GetCharFormat(bool* bold, bool* italic, bool* underline, std::wstring* face, long* sizeTwips,
                       BYTE* pitchAndFamily, BYTE* charSet) const;
    COLORREF GetTextColor() const;
    void SetBold(bool on, bool all);
    void SetItalic(bool on, bool all);
    void SetUnderline(bool on, bool all);
    void SetFontSize(int points, bool all);
    void SetFaceName(const std::wstring& face);
    void SetFontFace(const std::wstring& face, BYTE pitchAndFamily, BYTE charSet, bool all);
    void SetTextColor(COLORREF color, WPARAM scope);
    void HighlightSelection();
    // Empties the control and keeps the format at the caret for what is typed next.
    void ClearKeepFormat();
    // The font dialog over the selection's format; true (and the choice applied) when the user chose.
    bool ChooseFontDialog();
    // `points` snapped to a size the font dialog offers (see SnapFontSizeValue).
    static void SnapFontSize(int* points);

    // Find (driven by the find dialog).
    void ResetFind();
    void CountFindActivation(WPARAM direction);
    // The match's position (selected), or -1 after telling the user (string 88).
    long FindText(bool matchCase, bool down, const std::wstring& text);
    // The same under the name the find dialog uses.
    long FindNext(bool matchCase, bool down, const std::wstring& text) { return FindText(matchCase, down, text); }
    long FindStart() const { return findStart_; }
    long FindEnd() const { return findEnd_; }

    // Printing: the print dialog owned by the control (true when confirmed; the caller deletes
    // dialog->hDC), and a print of the selection or the whole text under a two-line header (1, or 0
    // when cancelled).
    bool ShowPrintDialog(PRINTDLGW* dialog);
    int Print(const std::wstring& title, const std::wstring& second);

    // Cell `index` of the emoticon strip (bitmap 563, `cells` cells) as a picture at the selection with
    // the index as its user value; 1, or 0 when no picture could be made.
    int InsertEmoticonPicture(int index, int cells);

  protected:
    BOOL Route(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void SetCharFormatMask(DWORD mask, DWORD effects, WPARAM scope);

  private:
    qpcom::MessageMap* owner_ = nullptr;
    std::wstring lineBreak_ = L"\r\n";
    CRichEditDropTarget* dropTarget_ = nullptr;
    long findStart_ = 0;
    long findEnd_ = -1;
    IRichEditOle* ole_ = nullptr;
};

// A character format asking for (or setting) the attributes of `mask` only.
inline CHARFORMAT2W EmptyCharFormat(DWORD mask)
{
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = mask;
    return format;
}

// The font dialog's hook: disables the strikeout box (1040) when the dialog starts.
UINT_PTR CALLBACK FontDialogHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace qpcl
