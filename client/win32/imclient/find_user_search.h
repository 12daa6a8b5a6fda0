// One directory search of the find-user pages: the criteria as they stood when it started, the user
// search object, and the worker thread that runs it. The record is shared between the pages and the
// worker; whichever lets go last releases the search object, once, so a search abandoned by the pages
// (Back, Cancel, a newer search) and one the worker finishes late are both released exactly once.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

// The five criteria with their operators, and the layout they come from.
struct SearchCriteria {
    enum Field { kFirstName, kLastName, kUserId, kTitle, kDepartment, kFieldCount };
    std::wstring text[kFieldCount];
    QPSearchOperator op[kFieldCount] = {QPSearchStartsWith, QPSearchStartsWith, QPSearchStartsWith,
                                        QPSearchStartsWith, QPSearchStartsWith};
    bool advanced = false;
};

// The operator of an operator list's selection index: 0, 1, 2 give starts-with, contains, equals;
// anything else starts-with.
QPSearchOperator OperatorOfIndex(int index);
// Whether `text` holds a character other than "*".
bool HasSearchText(const std::wstring& text);

class CUserSearchRun {
  public:
    // Takes one reference to `search`.
    CUserSearchRun(IQPUserSearch* search, SearchCriteria criteria);
    CUserSearchRun(const CUserSearchRun&) = delete;
    CUserSearchRun& operator=(const CUserSearchRun&) = delete;

    // Starts the worker on `run`: it searches (BasicSearch in the basic layout, Search in the
    // advanced one; both block until the search ends or is stopped), stores the count, and then, when
    // `isCurrent` still answers true and `page` is a live visible window, posts WM_COMMAND (251, 0) to
    // it. False when no thread could be made. Main thread.
    static bool Start(const std::shared_ptr<CUserSearchRun>& run, HWND page, bool (*isCurrent)(const CUserSearchRun*));

    // Ends a running search (from any thread); the blocked search call then returns the count so far.
    void Stop();
    // Set from the start of the worker until its search call has returned.
    bool Searching() const { return searching_.load(); }
    // Set once the worker has stored its count.
    bool Done() const { return done_.load(); }
    long Count() const { return count_.load(); }
    IQPUserSearch* Search() const { return search_.Get(); }

  private:
    void Execute();

    qpcom::ComPtr<IQPUserSearch> search_;
    const SearchCriteria criteria_;
    std::atomic<bool> searching_{false};
    std::atomic<bool> done_{false};
    std::atomic<long> count_{0};
};

}  // namespace qpcl
