// The process-wide state the find-user pages, their runner and the embedding sheets share (one run at a
// time). Main thread, except `current`, whose record the worker shares (find_user_search.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/find_user_search.h"
#include "client/win32/imclient/results_list.h"
#include "client/win32/imclient/wizard_header.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

struct FindUserState {
    SearchCriteria criteria;       // written by the search page on every change
    std::wstring typedUserId;      // the basic layout's user-ID field
    std::wstring targetFolder;     // empty: the root folder
    std::wstring finishText;       // the Finish button's caption when not empty
    int pageCount = 2;
    bool showCheckbox = false;
    bool checked = false;
    HWND resultsPage = nullptr;
    // The search the results page started last (set through SetCurrentSearch); the worker holds its
    // own share while it runs.
    std::shared_ptr<CUserSearchRun> current;
    std::atomic<const CUserSearchRun*> currentId{nullptr};
    std::vector<qpcom::ComPtr<IQPContact>> chosen;
    // Where Back and Next stand (sheet client coordinates), set by the search page.
    RECT backPlace{}, nextPlace{};
    bool placesSet = false;
    std::unique_ptr<CWizardHeader> header;
    CResultsList results;
};

FindUserState& FindUser();
// Replaces the current search (null: none); the one replaced is released when its worker lets go.
void SetCurrentSearch(std::shared_ptr<CUserSearchRun> run);
// Whether `run` is the search the pages hold as current (the worker asks; any thread).
bool IsCurrentSearch(const CUserSearchRun* run);

// Sheet buttons and their places, shared by the pages.
constexpr int kSheetBack = 12323;
constexpr int kSheetNext = 12324;
constexpr int kSheetFinish = 12325;
// Moves Back (and with `next` Next) of the page's sheet to their places, without repainting.
void MoveSheetButtons(HWND page, bool next);
// Sets the Finish caption when one was given.
void ApplyFinishText(HWND page);

}  // namespace qpcl
