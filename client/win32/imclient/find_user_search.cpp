// The find-user pages' search runs.
#include "client/win32/imclient/find_user_search.h"

#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/worker_thread.h"

namespace qpcl {

// Runs one directory search on a worker thread and publishes its outcome through atomics. Start
// marks the run as searching and launches Execute, which blocks in the provider, stores the count
// and then sets done_; Stop makes that blocked call return early. The two free functions interpret
// the search page's input.
QPSearchOperator OperatorOfIndex(int index)
{
    switch (index) {
    case 1: return QPSearchContains;
    case 2: return QPSearchEquals;
    default: return QPSearchStartsWith;
    }
}

// False for an empty text, "*" or "***"; true for "a*".
bool HasSearchText(const std::wstring& text)
{
    return text.find_first_not_of(L'*') != std::wstring::npos;
}

CUserSearchRun::CUserSearchRun(IQPUserSearch* search, SearchCriteria criteria)
    : search_(search), criteria_(std::move(criteria))
{
}

bool CUserSearchRun::Start(const std::shared_ptr<CUserSearchRun>& run, HWND page,
                           bool (*isCurrent)(const CUserSearchRun*))
{
    run->count_ = 0;
    // Set before the thread exists: set afterwards, it could overwrite the false a quick worker
    // has already stored.
    run->searching_ = true;
    // The worker holds its own share of the record: the pages may forget it at any time.
    WorkerThread worker;
    const bool started = worker.Start([run, page, isCurrent] {
        run->Execute();
        if (isCurrent(run.get()) && IsWindow(page) && IsWindowVisible(page))
            PostMessageW(page, WM_COMMAND, IDC_RESULTS_STOP, 0);
    });
    if (!started) run->searching_ = false;
    return started;
}

void CUserSearchRun::Execute()
{
    long count = 0;
    const SearchCriteria& c = criteria_;
    using F = SearchCriteria::Field;
    HRESULT hr = E_FAIL;
    if (c.advanced) {
        hr = wrap::Search(search_.Get(), c.op[F::kFirstName], c.text[F::kFirstName].c_str(), c.op[F::kLastName],
                          c.text[F::kLastName].c_str(), c.op[F::kUserId], c.text[F::kUserId].c_str(), c.op[F::kTitle],
                          c.text[F::kTitle].c_str(), c.op[F::kDepartment], c.text[F::kDepartment].c_str(), &count);
    } else {
        hr = wrap::BasicSearch(search_.Get(), c.text[F::kFirstName].c_str(), &count);
    }
    // Stored before done_, so whoever sees Done() reads the final count. A failed search counts as
    // 0 results.
    count_ = SUCCEEDED(hr) ? count : 0;
    searching_ = false;
    done_ = true;
}

void CUserSearchRun::Stop()
{
    if (searching_.load()) wrap::Stop(search_.Get());
}

}  // namespace qpcl
