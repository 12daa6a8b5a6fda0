// What the rich-text tests share: a visible top-level host window with one rich-edit control of the
// wrapper under test filling it, OLE initialised for the thread, the English library loaded, and a
// helper that answers the boxes and dialogs a call under test opens, and the session library made the
// client's session.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/rich_edit_ctl.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/registration_util.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcltest {

inline LRESULT CALLBACK RichHostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The English library loaded and the in-process session library (registered first) made the client's
// session, as the views that render messages need them.
inline void UseSessionLibrary()
{
    ASSERT_NE(UseEnglishLibrary(), nullptr);
    ASSERT_EQ(qpwintest::Regsvr32(L"", L"QPCA32.dll"), 0u);
    qpcom::ComPtr<IQPSession> session;
    ASSERT_EQ(CoCreateInstance(CLSID_QPSession, nullptr, CLSCTX_INPROC_SERVER, IID_IQPSession,
                               reinterpret_cast<void**>(session.Out())),
              S_OK);
    qpcl::CClientSession::Global().SetSession(session.Get());
}

// A host window at (x, y) of `width` × `height` with `control` created in it; shown only when a test
// looks at it (hiding a shown window costs two seconds under Wine without a window manager).
class RichEditHost {
  public:
    explicit RichEditHost(qpcl::CRichEditCtl& control, bool shown = false, int x = 40, int y = 40, int width = 420,
                          int height = 260)
    {
        wintest::RegisterHostClass(L"QPRichHost", &RichHostProc);
        host_ = wintest::CreateHost(L"QPRichHost", WS_OVERLAPPEDWINDOW | (shown ? WS_VISIBLE : 0), x, y, width,
                                    height);
        RECT client{};
        GetClientRect(host_, &client);
        control.Create(host_, client, WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL);
    }
    RichEditHost(const RichEditHost&) = delete;
    RichEditHost& operator=(const RichEditHost&) = delete;
    ~RichEditHost() { DestroyWindow(host_); }
    HWND Get() const { return host_; }

  private:
    HWND host_ = nullptr;
};

// Runs `call` while a second thread answers every dialog (class "#32770") of this process titled
// `caption` (null: any) that shows up before the call returns: `answer` reads it and posts the button
// to press. The first dialog's handle, or null when none appeared.
template <typename Call>
HWND AnswerDialog(const wchar_t* caption, const std::function<void(HWND)>& answer, Call call)
{
    std::atomic<bool> done{false};
    HWND first = nullptr;
    std::thread reader([&] {
        HWND last = nullptr;
        for (int k = 0; k < 3000 && !done; ++k) {
            HWND found = nullptr;
            while ((found = FindWindowExW(nullptr, found, L"#32770", caption)) != nullptr) {
                DWORD pid = 0;
                GetWindowThreadProcessId(found, &pid);
                if (pid != GetCurrentProcessId() || !IsWindowVisible(found) || found == last) continue;
                if (!first) first = found;
                last = found;
                answer(found);
            }
            Sleep(10);
        }
    });
    call();
    done = true;
    reader.join();
    return first;
}

// The text of a message box (its static control 0xFFFF).
inline std::wstring BoxText(HWND box)
{
    return WindowText(GetDlgItem(box, 0xFFFF));
}

}  // namespace qpcltest
