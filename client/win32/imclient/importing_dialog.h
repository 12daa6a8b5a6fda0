// CImportingDlg: the progress and outcome dialog of a contact-list import (dialog 554 of the language
// library), modeless, without owner, on a thread of its own so that it stays responsive while the
// import works on the main thread. The main thread creates the events, starts the thread, waits until
// the dialog is up (WaitUntilUp), sets its texts and polls its cancel flag, then stops it; the object
// lives on the main thread's stack for the whole import. Controls: folder line 552, progress line 553,
// result text 436 (hidden until the end), button 2, which sets the cancel flag (first to cancel, after
// the outcome to close).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CImportingDlg : public qpcom::Dialog {
  public:
    CImportingDlg() = default;
    // Stops the thread and releases the events (Stop, Destroy).
    ~CImportingDlg();

    // Creates the manual-reset events "Importing Event" (set at once) and "Importing Kill Event", unless
    // they exist.
    void CreateEvents();
    // The path shown after the dialog's caption.
    void SetFileName(const wchar_t* path) { fileName_ = path != nullptr ? path : L""; }
    // Starts the dialog's thread; false when it cannot be created.
    bool Start();
    // Pumps the calling thread's messages until the dialog is up; false when the thread ended first or a
    // WM_QUIT came (posted again for the outer loop).
    bool WaitUntilUp();
    bool Ready() const { return ready_.load() != 0; }
    bool Cancelled() const { return cancelled_.load() != 0; }
    // Ends the dialog's thread (its window destroyed) and returns when it has; at once without a thread.
    void Stop();
    // Waits for and releases the events.
    void Destroy();

    // Texts, from the main thread: string 843 with the folder; string 845 with (index, count); the
    // outcome (the lines hidden, the result shown, the button captioned string 80, the cancel flag
    // cleared, a beep).
    void ShowFolder(const wchar_t* name);
    void ShowProgress(long count, long index);
    void ShowResult(const wchar_t* text);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_END_MSG_MAP()

  private:
    static DWORD WINAPI ThreadProc(void* self);
    void Run();
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

    std::atomic<long> cancelled_{0};
    std::atomic<long> ready_{0};
    std::atomic<HANDLE> thread_{nullptr};
    HANDLE startEvent_ = nullptr;
    HANDLE killEvent_ = nullptr;
    std::wstring fileName_;
    CGdiHandle font_;
};

}  // namespace qpcl
