#include "client/win32/IMProvider/user_search.h"

#include <thread>

#include "client/win32/IMProvider/contact.h"
#include "client/win32/IMProvider/engine_text.h"
#include "client/win32/IMProvider/error_translation.h"

namespace qpcp {

namespace {

// The transport's reply time-out: what the last error says of a failed search (QPErrServerResponse).
constexpr QPResultCode kReplyTimeOut = 0x8912;

// Search states the agent reports (the engine adds 4 for a local stop).
enum SearchState : uint16_t {
    kFinishedEmpty = 2,
    kFailed = 3,
    kStopped = 4,
    kFinishedOrFailed = 5,
};

}  // namespace

uint8_t EngineSearchOperator(QPSearchOperator op)
{
    switch (op) {
        case QPSearchContains: return QP_MATCH_CONTAINS;
        case QPSearchEquals: return QP_MATCH_EQUALS;
        default: return QP_MATCH_BEGINS;
    }
}

HRESULT WaitForSearch(std::atomic<bool>& searching, const std::function<SearchPoll()>& poll,
                      std::chrono::milliseconds interval, std::chrono::milliseconds limit, LONG* count)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    uint32_t found = 0;
    HRESULT hr = S_OK;
    searching.store(true);
    while (searching.load()) {
        std::this_thread::sleep_for(interval);
        if (!searching.load()) break;  // stopped while asleep: the count so far
        const SearchPoll p = poll();
        if (p.rc != 0) {
            hr = TranslatedResult(p.rc);
            found = 0;
            break;
        }
        found = p.count;
        // The agent ends a search that found users in state 5, and a failed one in 5 with its error as
        // the reply's result (an engine failure above); 5 without users is taken as failed.
        const bool finished = p.state == kFinishedEmpty || p.state == kStopped ||
                              (p.state == kFinishedOrFailed && p.count > 0);
        if (finished) break;
        const bool failed = p.state == kFailed || p.state == kFinishedOrFailed;
        if (failed || std::chrono::steady_clock::now() >= deadline) {
            TranslateEngineError(kReplyTimeOut);
            hr = E_FAIL;
            found = 0;
            break;
        }
    }
    searching.store(false);
    *count = static_cast<LONG>(found);
    return hr;
}

ComUserSearch::ComUserSearch(QPSearchHandle search) : search_(search) {}

ComUserSearch::~ComUserSearch()
{
    if (search_ != nullptr) QPReleaseSearch(&search_);
}

HRESULT ComUserSearch::RunAndWait(LONG* plCount)
{
    if (FAILED(TranslatedResult(QPSearch(search_)))) return E_FAIL;
    const auto poll = [this] {
        SearchPoll p;
        p.rc = QPGetSearchResults(search_, QP_SEARCH_NO_INDEX, &p.state, nullptr, &p.count);
        return p;
    };
    return qpcom::Guarded([&] {
        const HRESULT hr = WaitForSearch(searching_, poll, kSearchPollInterval, kSearchWaitLimit, plCount);
        // A search given up on is stopped here, so that it can be defined and started again.
        if (FAILED(hr)) QPStopSearch(search_);
        return hr;
    });
}

STDMETHODIMP ComUserSearch::Search(QPSearchOperator eFirstNameOp, BSTR strFirstName, QPSearchOperator eLastNameOp,
                                   BSTR strLastName, QPSearchOperator eUserIDOp, BSTR strUserID,
                                   QPSearchOperator eTitleOp, BSTR strTitle, QPSearchOperator eDeptOp,
                                   BSTR strDepartment, LONG* plCount)
{
    if (plCount == nullptr) return E_POINTER;
    *plCount = 0;
    const QPResultCode rc = QPDefineFullQuery(
        search_, OptionalText(strFirstName), EngineSearchOperator(eFirstNameOp), OptionalText(strLastName),
        EngineSearchOperator(eLastNameOp), OptionalText(strUserID), EngineSearchOperator(eUserIDOp),
        OptionalText(strTitle), EngineSearchOperator(eTitleOp), OptionalText(strDepartment),
        EngineSearchOperator(eDeptOp));
    if (FAILED(TranslatedResult(rc))) return E_FAIL;
    return RunAndWait(plCount);
}

STDMETHODIMP ComUserSearch::BasicSearch(BSTR strName, LONG* plCount)
{
    if (plCount == nullptr) return E_POINTER;
    *plCount = 0;
    if (FAILED(TranslatedResult(QPDefineBasicQuery(search_, OptionalText(strName))))) return E_FAIL;
    return RunAndWait(plCount);
}

STDMETHODIMP ComUserSearch::GetResult(LONG lIndex, IQPContact** ppContact)
{
    if (ppContact == nullptr) return E_POINTER;
    *ppContact = nullptr;
    QPContactHandle contact = nullptr;
    const QPResultCode rc = QPGetSearchResults(search_, static_cast<uint32_t>(lIndex), nullptr, &contact, nullptr);
    if (FAILED(TranslatedResult(rc))) return E_FAIL;
    return ComContact::Make(contact, ppContact);
}

STDMETHODIMP ComUserSearch::Stop()
{
    searching_.store(false);
    return TranslatedResult(QPStopSearch(search_));
}

}  // namespace qpcp
