// CArchiveCriteriaDlg: the modal dialog (429 of the language library) in which the user states what to
// look for in the archive: a keyword (436), a start and an end date (date fields 432 and 433 of the
// date-controls library) and participants (list 430, Add 538 through the find-user pages, Remove 431).
// At OK it writes the criteria back and creates and starts the IQPArchiveSearch on the archive user.
// The same object, never shown, re-creates a search from stored criteria (CreateSearch). Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/datectrl/date_picker_api.h"
#include "client/win32/imclient/archive_criteria.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CArchiveCriteriaDlg : public qpcom::Dialog {
  public:
    // `criteria` (kept by the caller, read at start and written at OK), `archiveUser` (a reference of
    // the dialog's own is taken), `parent` (null: the desktop; the dialog is centred over it).
    CArchiveCriteriaDlg(ArchiveSearchCriteria& criteria, IQPUser* archiveUser, HWND parent);

    // Runs the dialog; 1 after OK (the criteria written back; Search() holds the started search, or null
    // when it could not be created), 0 after Cancel (nothing written).
    INT_PTR Run();
    // Creates the search from the criteria: IQPUser::CreateArchiveSearch, InitSearch with the first
    // participant's DN (null without participants), the keyword (null when empty), the start date and
    // the end of the end date (0 for no date), AddParticipant for every further DN. 1 when created and
    // initialised (Search() holds it), else 0 (no search held). No user interface.
    int CreateSearch();
    // The search created at OK or by CreateSearch (no reference added), or null.
    IQPArchiveSearch* Search() const { return search_.Get(); }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
        QP_COMMAND_ID_HANDLER(IDOK, OnOk)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
        QP_COMMAND_ID_HANDLER(IDC_HELP_BUTTON, OnHelp)
        QP_COMMAND_ID_HANDLER(IDC_CRITERIA_REMOVE, OnRemove)
        QP_COMMAND_ID_HANDLER(IDC_CRITERIA_ADD, OnAdd)
        QP_COMMAND_ID_HANDLER(IDC_CRITERIA_KEYWORD, OnKeywordCommand)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnOk(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    LRESULT OnHelp(WORD, WORD, HWND, BOOL&);
    LRESULT OnRemove(WORD, WORD, HWND, BOOL&);
    LRESULT OnAdd(WORD, WORD, HWND, BOOL&);
    LRESULT OnKeywordCommand(WORD, WORD code, HWND, BOOL&);

    void CreateDateField(int id, HWND after);
    void AddRow(const ArchiveParticipant& participant);
    bool HasDn(const std::wstring& dn) const;
    void UpdateOkButton();
    // The typed date of a date field: accepted (with its day) or refused with message 129.
    void AnswerTypedDate(HBDPNOTIFY* notify);

    ArchiveSearchCriteria& criteria_;
    qpcom::ComPtr<IQPUser> archiveUser_;
    qpcom::ComPtr<IQPArchiveSearch> search_;
    HWND parent_;
    CGdiHandle font_;
};

}  // namespace qpcl
