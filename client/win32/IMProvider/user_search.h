// The user search object: a directory search of the engine behind IQPUserSearch. Search and BasicSearch
// start the search and block their caller, polling the engine every 50 ms, until it has finished, failed,
// been stopped by Stop (from any thread) or run past the wait limit; the users found are then read one by
// one as contact objects.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"
#include "platform/com/com_object.h"

namespace qpcp {

// The engine's match operator for a search operator: contains 17, equals 4, begins-with for every other.
uint8_t EngineSearchOperator(QPSearchOperator op);

// One poll of a running search: the engine result, the search state and the number of users found.
struct SearchPoll {
    QPResultCode rc = 0;
    uint16_t state = 0;
    uint32_t count = 0;
};

// How long a wait polls before it gives up: an agent that keeps reporting a search as running must not
// block its caller for ever.
inline constexpr std::chrono::milliseconds kSearchPollInterval{50};
inline constexpr std::chrono::milliseconds kSearchWaitLimit = std::chrono::minutes(3);

// Waits for a started search: sets `searching`, then while it is set sleeps `interval` and polls.
// - engine failure: translated; E_FAIL, count 0;
// - state 2 or 4, or 5 with users found: finished, S_OK with the count;
// - state 3, or 5 without users: failed; last error QPErrServerResponse, E_FAIL, count 0;
// - `searching` cleared by another thread (Stop): S_OK with the last count polled;
// - past `limit`: last error QPErrServerResponse, E_FAIL, count 0.
// `searching` is clear on return. *count receives the count.
HRESULT WaitForSearch(std::atomic<bool>& searching, const std::function<SearchPoll()>& poll,
                      std::chrono::milliseconds interval, std::chrono::milliseconds limit, LONG* count);

class ComUserSearch : public qpcom::ComObject<ComUserSearch, IQPUserSearch> {
  public:
    // Takes over one use of the engine search `search`.
    explicit ComUserSearch(QPSearchHandle search);
    ~ComUserSearch() override;

    // IQPUserSearch
    STDMETHODIMP Search(QPSearchOperator eFirstNameOp, BSTR strFirstName, QPSearchOperator eLastNameOp,
                        BSTR strLastName, QPSearchOperator eUserIDOp, BSTR strUserID, QPSearchOperator eTitleOp,
                        BSTR strTitle, QPSearchOperator eDeptOp, BSTR strDepartment, LONG* plCount) override;
    STDMETHODIMP BasicSearch(BSTR strName, LONG* plCount) override;
    STDMETHODIMP GetResult(LONG lIndex, IQPContact** ppContact) override;
    // Callable from any thread while Search or BasicSearch waits on another.
    STDMETHODIMP Stop() override;

  private:
    // QPSearch, then the wait; the search is stopped here when the wait gives up.
    HRESULT RunAndWait(LONG* plCount);

    QPSearchHandle search_;
    std::atomic<bool> searching_{false};
};

}  // namespace qpcp
