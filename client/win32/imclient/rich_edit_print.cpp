// Printing a rich-edit control: the print dialog, a two-line header on the first page, one-inch margins,
// the selection or the whole text a page at a time.
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/rich_edit_ctl.h"
#include "client/win32/imclient/rich_text_rules.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

// The printer context of one print: the document is ended (when started) and the context deleted on
// every path.
class PrinterJob {
  public:
    explicit PrinterJob(HDC dc) : dc_(dc) {}
    // Copying is ruled out because two objects holding one context would each end the document and
    // delete the context.
    PrinterJob(const PrinterJob&) = delete;
    PrinterJob& operator=(const PrinterJob&) = delete;
    ~PrinterJob()
    {
        // EndDoc may only follow a successful StartDocW, and it needs the context, so it comes
        // before DeleteDC.
        if (started_) EndDoc(dc_);
        DeleteDC(dc_);
    }
    void Start(const std::wstring& name)
    {
        DOCINFOW info{};
        info.cbSize = sizeof info;
        info.lpszDocName = name.c_str();
        started_ = StartDocW(dc_, &info) > 0;
    }
    HDC Get() const { return dc_; }

  private:
    HDC dc_;
    bool started_ = false;
};

// Draws in device pixels, so it relies on the MM_TEXT mode Print sets, and it must run between
// StartPage and EndPage.
void DrawHeader(HDC dc, const std::wstring& title, const std::wstring& second)
{
    const int pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    LOGFONTW font{};
    font.lfHeight = HeaderFontHeight(pixelsPerInch);
    font.lfWeight = FW_MEDIUM;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfPitchAndFamily = 0x22;
    lstrcpynW(font.lfFaceName, GetDefaultFontName().c_str(), LF_FACESIZE);
    CGdiHandle header(CreateFontIndirectW(&font));
    // The font is selected before anything is measured; otherwise the line height and the extent
    // of `second` would describe the context's previous font and the boxes would not fit the drawn
    // text.
    HGDIOBJ previous = SelectObject(dc, header.Get());
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SIZE extent{};
    GetTextExtentPoint32W(dc, second.c_str(), static_cast<int>(second.size()), &extent);
    const HeaderBoxes boxes = LayOutPrintHeader(GetDeviceCaps(dc, HORZRES), metrics.tmHeight + metrics.tmExternalLeading,
                                                extent.cx);
    RECT titleBox{boxes.title.left, boxes.title.top, boxes.title.right, boxes.title.bottom};
    DrawTextW(dc, title.c_str(), -1, &titleBox, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    RECT secondBox{boxes.second.left, boxes.second.top, boxes.second.right, boxes.second.bottom};
    DrawTextW(dc, second.c_str(), -1, &secondBox, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    // The old font goes back before `header` leaves scope, since a GDI font must not be destroyed
    // while a context still has it selected.
    SelectObject(dc, previous);
}

}  // namespace

// Returns false both on cancel and when the dialog fails. PD_NOSELECTION is left unset, so the
// user can choose to print the selection, which Print reads back from `Flags`.
bool CRichEditCtl::ShowPrintDialog(PRINTDLGW* dialog)
{
    *dialog = PRINTDLGW{};
    dialog->lStructSize = sizeof *dialog;
    dialog->hwndOwner = hwnd_;
    dialog->Flags = 0x40108;  // return a printer context, no page numbers, copies left to the printer
    return PrintDlgW(dialog) != FALSE;
}

int CRichEditCtl::Print(const std::wstring& title, const std::wstring& second)
{
    PRINTDLGW dialog{};
    if (!ShowPrintDialog(&dialog)) return 0;
    // The dialog allocates both blocks and leaves them to the caller; the printer context already
    // carries the chosen settings, so neither is needed from here on.
    if (dialog.hDevMode) GlobalFree(dialog.hDevMode);
    if (dialog.hDevNames) GlobalFree(dialog.hDevNames);
    PrinterJob job(dialog.hDC);
    HDC dc = job.Get();
    const int width = GetDeviceCaps(dc, HORZRES);
    const int height = GetDeviceCaps(dc, VERTRES);
    const int perInchX = GetDeviceCaps(dc, LOGPIXELSX);
    const int perInchY = GetDeviceCaps(dc, LOGPIXELSY);
    SetMapMode(dc, MM_TEXT);

    FORMATRANGE range{};
    range.hdc = dc;
    range.hdcTarget = dc;
    // EM_FORMATRANGE takes its rectangles in twips, while the device reports pixels: 4800 pixels
    // at 600 per inch become 8 * 1440 = 11520.
    range.rcPage = {0, 0, PageTwips(width, perInchX), PageTwips(height, perInchY)};
    const PrintBox text = PrintTextRect(range.rcPage.right, range.rcPage.bottom);
    range.rcPage = {0, 0, range.rcPage.right, range.rcPage.bottom};

    CHARRANGE chosen{};
    Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&chosen));
    long first = 0, last = GetTextLength();
    // A bare caret (cpMin equal to cpMax) prints the whole text even if the selection was asked
    // for.
    if ((dialog.Flags & PD_SELECTION) && chosen.cpMin != chosen.cpMax) {
        first = chosen.cpMin;
        last = chosen.cpMax;
    }

    job.Start(LoadResString(IDS_PRINT_DOCUMENT));
    bool firstPage = true;
    // Each call prints one page and returns where the next begins. With an empty range the
    // callback never runs, so no page and no header is made.
    PrintPageRange(first, last, [&](long start) {
        StartPage(dc);
        if (firstPage) DrawHeader(dc, title, second);
        firstPage = false;
        // Set afresh for each page because formatting can alter `rc`; the next page must start
        // from the full text area.
        range.rc = {text.left, text.top, text.right, text.bottom};
        range.chrg = {start, last};
        // FALSE only measures and returns the first character that did not fit; EM_DISPLAYBAND
        // then does the drawing.
        const long next = static_cast<long>(Send(EM_FORMATRANGE, FALSE, reinterpret_cast<LPARAM>(&range)));
        Send(EM_DISPLAYBAND, 0, reinterpret_cast<LPARAM>(&range.rc));
        EndPage(dc);
        return next;
    });
    // A null range makes the control free the layout data it cached for this printer, so this
    // follows the last page.
    Send(EM_FORMATRANGE, FALSE, 0);
    return 1;
}

}  // namespace qpcl
