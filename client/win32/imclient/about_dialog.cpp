// The about box.
#include "client/win32/imclient/about_dialog.h"

#include "client/win32/imclient/build_stamp.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Sizes the box around its picture when the dialog opens, and draws all the text itself.
// Initialisation creates the fonts and the bitmap and stores the line height, label width and
// picture size in members; painting depends on these and works downwards from the picture's lower
// edge. The session's user is asked again at each paint, so the values shown are those of that
// moment. Erasing fills the client area with the same white that the text uses as its background.
constexpr int kTextLeft = 60;

// Each call creates a new font, which the caller has to keep and delete.
HFONT UiFont(int points)
{
    return CreateFontW(PointsToFontHeight(points), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                       GetDefaultFontName().c_str());
}

}  // namespace

// Falls back to the bare version number both when the build stamp cannot be converted and when
// GetDateFormatW returns 0, its sign of failure.
std::wstring CAboutDlg::VersionText()
{
    SYSTEMTIME time{};
    if (!BuildStampToSystemTime(GetBuildDosDateTime(), &time)) return L"1.0.5";
    wchar_t date[128] = {};
    if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, 128) == 0) return L"1.0.5";
    return std::wstring(L"1.0.5   ") + date;
}

// The order matters: the fonts give the text measures, these and the picture give the window size,
// and only the resized window gives the client area in which the OK button is placed.
LRESULT CAboutDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    dialogFont_.ApplyDialogFont(hwnd_);
    FormatWindowTitle(hwnd_);
    textFont_.Reset(UiFont(9));
    smallFont_.Reset(UiFont(8));
    HDC dc = GetDC(hwnd_);
    // Line height and label width both come from the 9-point font; OnPaint uses the same measures
    // for the rows it draws in the 8-point font.
    HGDIOBJ old = SelectObject(dc, textFont_.Get());
    SIZE sample{};
    GetTextExtentPoint32W(dc, L"Sample", 6, &sample);
    lineHeight_ = sample.cy;
    labelWidth_ = 0;
    for (UINT id : {IDS_ABOUT_VERSION, IDS_ABOUT_USER, IDS_ABOUT_SERVER, IDS_ABOUT_PORT}) {
        const std::wstring label = LoadResString(id);
        SIZE size{};
        GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &size);
        labelWidth_ = std::max<int>(labelWidth_, size.cx);
    }
    // Leaves 16 pixels between the widest label and the values.
    labelWidth_ += 16;
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    picture_.Reset(LoadBrandBitmap(IDB_ABOUT_PICTURE));
    BITMAP info{};
    if (picture_ && GetObjectW(picture_.Get(), sizeof info, &info) != 0) {
        pictureWidth_ = info.bmWidth;
        pictureHeight_ = info.bmHeight;
    }
    RECT ok{};
    HWND okButton = GetDlgItem(hwnd_, IDOK);
    GetWindowRect(okButton, &ok);
    const int okWidth = ok.right - ok.left, okHeight = ok.bottom - ok.top;
    const int frameX = GetSystemMetrics(SM_CXDLGFRAME), frameY = GetSystemMetrics(SM_CYDLGFRAME);
    const int width = pictureWidth_ + 2 * frameX;
    // OnPaint uses up to eight line heights: two product lines, a blank one, four rows and the
    // secure-connection line. The other four leave room around the button, whose own height is
    // added separately.
    const int height =
        pictureHeight_ + 12 * lineHeight_ + 2 * frameY + okHeight + GetSystemMetrics(SM_CYCAPTION);
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CenterWindowOnOwner(hwnd_, nullptr);
    // The client area must be read after the resize, as the button is set 12 pixels from its new
    // right and bottom edges.
    RECT client{};
    GetClientRect(hwnd_, &client);
    SetWindowPos(okButton, nullptr, client.right - 12 - okWidth, client.bottom - 12 - okHeight, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    return 1;
}

LRESULT CAboutDlg::OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    RECT client{};
    GetClientRect(hwnd_, &client);
    FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // A nonzero result tells Windows that the background is done.
    return 1;
}

LRESULT CAboutDlg::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT client{};
    GetClientRect(hwnd_, &client);
    if (picture_) {
        MemoryDc source(dc);
        source.Select(picture_.Get());
        BitBlt(dc, 0, 0, pictureWidth_, pictureHeight_, source, 0, 0, SRCCOPY);
    }
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(255, 255, 255));
    SetTextColor(dc, RGB(0, 0, 0));
    int y = pictureHeight_;
    // The lambda captures y by reference, so each call draws at the current height, but the caller
    // has to advance y. Text too long for the line ends in an ellipsis 12 pixels before the right
    // edge.
    const auto line = [&](const std::wstring& text, int x) {
        RECT r{x, y, client.right - 12, y + lineHeight_};
        DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    };
    HGDIOBJ old = SelectObject(dc, textFont_.Get());
    line(LoadResString(IDS_ABOUT_PRODUCT), kTextLeft);
    y += lineHeight_;
    line(LoadResString(IDS_ABOUT_LINE), kTextLeft);
    // The second line height leaves a blank line before the rows.
    y += 2 * lineHeight_;
    SelectObject(dc, smallFont_.Get());
    std::wstring server, port, userId;
    long secure = 0;
    // Without a user the labels are still drawn, with empty values beside them. If only GetServer
    // fails, server and port stay empty while the user ID is still shown.
    if (IQPUser* user = CClientSession::Global().GetUser()) {
        qpcom::Bstr address;
        long number = 0;
        if (SUCCEEDED(wrap::GetServer(user, address.Out(), &number))) {
            server = address.Text();
            port = std::to_wstring(number);
        }
        userId = wrap::GetDisplayUserID(user).Text();
        secure = wrap::IsSecure(user);
    }
    const std::pair<UINT, std::wstring> rows[] = {{IDS_ABOUT_VERSION, VersionText()},
                                                  {IDS_ABOUT_USER, userId},
                                                  {IDS_ABOUT_SERVER, server},
                                                  {IDS_ABOUT_PORT, port}};
    // The label and its value share one y, which moves on only after both are drawn.
    for (const auto& [label, value] : rows) {
        line(LoadResString(label), kTextLeft);
        line(value, kTextLeft + labelWidth_);
        y += lineHeight_;
    }
    if (secure) line(LoadResString(IDS_SECURE_CONNECTION), kTextLeft + labelWidth_);
    SelectObject(dc, old);
    EndPaint(hwnd_, &ps);
    return 0;
}

}  // namespace qpcl
