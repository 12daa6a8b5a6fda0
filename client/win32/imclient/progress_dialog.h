// CProgressDlg: what the client's progress dialogs share (the archive fetch's searching dialog and the
// contact import's importing dialog): a modeless dialog without owner that runs on a thread of its own,
// so that it stays responsive while the main thread does the work, sets its texts and polls its cancel
// flag. The main thread creates the events, starts the thread, waits until the dialog is up
// (WaitUntilUp), then stops and destroys it; the object lives on the main thread's stack throughout.
// The events are unnamed: a fixed name would let two clients end each other's dialogs.
#pragma once

#include <windows.h>

#include <atomic>

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CProgressDlg : public qpcom::Dialog {
  public:
    // `templateId`: the dialog of the language library the thread creates.
    explicit CProgressDlg(UINT templateId) : templateId_(templateId) {}
    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;
    // Stops the thread and releases the events (Stop, Destroy).
    ~CProgressDlg() override;

    // Creates the start event (set at once) and the kill event, both manual-reset, unless they exist.
    void CreateEvents();
    // Starts the dialog's thread; false when it cannot be created (the caller then gives the operation up).
    bool Start();
    // Pumps the calling thread's messages (10 ms apart) until the dialog is up; false when the thread
    // ended first or a WM_QUIT came (posted again for the outer loop).
    bool WaitUntilUp();
    bool Ready() const { return ready_.load() != 0; }
    bool Cancelled() const { return cancelled_.load() != 0; }
    // Ends the dialog's thread (its window destroyed) and returns when it has; at once without a thread.
    // Main thread; may be called more than once.
    void Stop();
    // Waits (up to 5 s each) for and releases the events.
    void Destroy();

  protected:
    // For the dialog's own handlers (its thread): the cancel flag, and the font its initialisation applies.
    void SetCancelled(bool on) { cancelled_ = on ? 1 : 0; }
    CGdiHandle& Font() { return font_; }

  private:
    static DWORD WINAPI ThreadProc(void* self);
    void Run();

    const UINT templateId_;
    std::atomic<long> cancelled_{0};
    std::atomic<long> ready_{0};
    std::atomic<HANDLE> thread_{nullptr};
    HANDLE startEvent_ = nullptr;
    HANDLE killEvent_ = nullptr;
    CGdiHandle font_;
};

}  // namespace qpcl
