// The archive search objects and the mappings they use: event types, and local dates as UTC seconds.
#include "client/win32/IMProvider/archive_objects.h"

#include <oleauto.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/IMProvider/engine_text.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/handle_object.h"
#include "client/win32/IMProvider/user_search.h"

namespace qpcp {

namespace {

// The one engine code that sends the name lookups on to their next form; other nonzero codes are
// handled as errors, except for a participant's first name.
constexpr QPResultCode kValueMissing = 0xD10E;
// Counts characters, not bytes. It is the capacity given to the engine for a participant's name
// and the size GetText passes for a summary.
constexpr uint32_t kNameUnits = 500;
constexpr auto kSearchAllPoll = std::chrono::milliseconds(5);

// An engine text with a length: its size asked first, then read into a buffer two units larger.
using SizedText = QPResultCode (*)(MM_VOID handle, void* text, uint32_t* size);
// Zero means success, and `out` is written only then. With a reported size of 5 the buffer has 7
// units, and 7 is also the capacity passed to the second call. The copy stops at the first null.
QPResultCode ReadSized(SizedText read, MM_VOID handle, std::wstring* out)
{
    uint32_t size = 0;
    if (const QPResultCode rc = read(handle, nullptr, &size)) return rc;
    std::vector<wchar_t> buffer(size + 2, L'\0');
    uint32_t capacity = size + 2;
    if (const QPResultCode rc = read(handle, buffer.data(), &capacity)) return rc;
    *out = buffer.data();
    return 0;
}

// The raw source has a length function of its own and takes the capacity by value, so it does not
// fit SizedText and GetSource wraps it in a lambda.
QPResultCode ReadSource(MM_VOID event, std::wstring* out)
{
    uint32_t size = 0;
    if (const QPResultCode rc = QPArcGetEventSourceLength(event, &size)) return rc;
    std::vector<wchar_t> buffer(size + 2, L'\0');
    if (const QPResultCode rc = QPArcGetEventSource(event, buffer.data(), size + 2)) return rc;
    *out = buffer.data();
    return 0;
}

// The name of an event's source or target: the full name, else "first last" or the last name, else
// the raw DN.
HRESULT PersonName(MM_VOID event, SizedText full, SizedText last, SizedText first,
                   const std::function<QPResultCode(std::wstring*)>& raw, BSTR* out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::wstring name;
    QPResultCode rc = ReadSized(full, event, &name);
    // Only a missing value leads on to the next form. Another error skips the fallbacks and
    // reaches the translation at the end.
    if (rc == kValueMissing) {
        std::wstring lastName;
        rc = ReadSized(last, event, &lastName);
        if (rc == kValueMissing) {
            // Called just when both the full and the last name are missing, so the raw name costs
            // no engine call otherwise.
            rc = raw(&name);
        } else if (rc == 0) {
            std::wstring firstName;
            const QPResultCode firstRc = ReadSized(first, event, &firstName);
            if (firstRc == 0) {
                // First "Ann" and last "Lee" give "Ann Lee"; when just the first name is missing,
                // the result is "Lee".
                name = firstName + L" " + lastName;
            } else if (firstRc == kValueMissing) {
                name = lastName;
            } else {
                // A real error on the first name fails the whole lookup, although the last name
                // was read.
                rc = firstRc;
            }
        }
    }
    // The engine's particular code does not reach the caller as the return value: each failure
    // becomes E_FAIL, with the out text still null.
    if (FAILED(TranslatedResult(rc))) return E_FAIL;
    return NewBstr(name.c_str(), out);
}

}  // namespace

// Maps number by number, so the COM enum's values need not match the archive's. 0 and anything
// above 8 become QPEventUnknown.
QPEventType EventTypeFromArchive(uint32_t type)
{
    switch (type) {
        case 1: return QPEventJoin;
        case 2: return QPEventReject;
        case 3: return QPEventLeave;
        case 4: return QPEventInvite;
        case 5: return QPEventStatus;
        case 6: return QPEventSendMessage;
        case 7: return QPEventSendFile;
        case 8: return QPEventContactUndeliverable;
        default: return QPEventUnknown;
    }
}

ComArchiveSearch::~ComArchiveSearch()
{
    // The search object owns its engine handle until here. The result, summary, session and event
    // objects below do the same with theirs.
    QPArcReleaseSearch(&search_);
}

STDMETHODIMP ComArchiveSearch::InitSearch(BSTR strUserID, BSTR strText, DATE dStartTime, DATE dEndTime)
{
    // A date of 0 stands for "no limit", so without dates the query spans the whole 32-bit range
    // of seconds.
    uint32_t start = 0, end = 0xFFFFFFFF;
    if (dStartTime != 0) {
        const auto seconds = EngineTimeFromOleDate(dStartTime);
        // A date the engine's clock cannot express is refused before the query is defined, so the
        // earlier definition stays untouched.
        if (!seconds) return E_INVALIDARG;
        start = *seconds;
    }
    if (dEndTime != 0) {
        const auto seconds = EngineTimeFromOleDate(dEndTime);
        if (!seconds) return E_INVALIDARG;
        end = *seconds;
    }
    return TranslatedResult(QPArcDefineQuery(search_, OptionalText(strUserID), start, end, OptionalText(strText)));
}

STDMETHODIMP ComArchiveSearch::Search(LONG lStart)
{
    // A search still running is stopped first; if that fails, no new one begins.
    if (FAILED(Stop())) return E_FAIL;
    // The cast keeps the bits, so a start of -1 reaches the engine as 4294967295 and the engine
    // decides what to do with it. The indexes further down are passed the same way.
    return TranslatedResult(QPArcRangedSearch(search_, static_cast<uint32_t>(lStart), kArchivePageSize,
                                              kArchivePageSize));
}

STDMETHODIMP ComArchiveSearch::AddParticipant(BSTR strUserID)
{
    return TranslatedResult(QPArcAddParticipant(search_, OptionalText(strUserID)));
}

// S_OK with a null result means that no page is ready yet and the caller should ask again. A page,
// or an empty result for a search that found nothing, comes back as an object.
STDMETHODIMP ComArchiveSearch::GetResult(IQPArchivedResult** ppResult)
{
    if (ppResult == nullptr) return E_POINTER;
    *ppResult = nullptr;
    for (;;) {
        uint16_t state = 0;
        QPArcResultsHandle results = nullptr;
        uint32_t count = 0;
        if (FAILED(TranslatedResult(QPArcGetResults(search_, &state, &results, &count)))) return E_FAIL;
        // This state is not reported to the caller: the engine is asked again at once until it
        // names another.
        if (state == QP_ARC_STATE_STARTED) continue;
        if ((state == QP_ARC_STATE_COMPLETE || state == QP_ARC_STATE_PAGE_READY) && results != nullptr)
            return AdoptHandle<ComArchivedResult>(&QPArcReleaseResults, E_FAIL, ppResult, results, count);
        // A search that completed without a page found nothing: it still ends in a result, of no
        // conversations, else its caller would wait for a page that never comes.
        if (state == QP_ARC_STATE_COMPLETE) {
            // No engine page stands behind this result, only the count of 0 that GetSessionCount
            // will return.
            ComArchivedResult* empty = ComArchivedResult::Create(nullptr, 0u);
            if (empty == nullptr) return E_FAIL;
            *ppResult = empty;
            return S_OK;
        }
        // Reached while the search is still under way, or in a state with nothing to hand out. A
        // handle the engine may have given is released, as no object takes it over.
        QPArcReleaseResults(&results);
        return S_OK;
    }
}

STDMETHODIMP ComArchiveSearch::Stop()
{
    return TranslatedResult(QPArcStopSearch(search_));
}

// Works in two steps: a search for a single hit, run just to learn how many are available, then
// the real search sized to that total. The caller's total stays 0 unless both succeed.
STDMETHODIMP ComArchiveSearch::SearchAll(LONG* plTotal)
{
    if (plTotal == nullptr) return E_POINTER;
    *plTotal = 0;
    if (FAILED(Stop())) return E_FAIL;
    if (FAILED(TranslatedResult(QPArcRangedSearch(search_, 1, 1, 1)))) return E_FAIL;
    // A search that never delivers must not hold its caller for ever.
    const auto deadline = std::chrono::steady_clock::now() + kSearchWaitLimit;
    QPArcResultsHandle results = nullptr;
    for (;;) {
        uint16_t state = 0;
        uint32_t count = 0;
        if (FAILED(TranslatedResult(QPArcGetResults(search_, &state, &results, &count)))) return E_FAIL;
        // Any other state means that the engine has finished or stopped, so the loop ends even
        // without a page.
        const bool waiting =
            state == QP_ARC_STATE_STARTED || state == QP_ARC_STATE_QUEUED || state == QP_ARC_STATE_SEARCHING;
        if (results != nullptr || !waiting) break;
        // Tested after the engine was asked, so a page that arrives on the last round is still
        // used.
        if (std::chrono::steady_clock::now() >= deadline) return TranslatedResult(0x8912);
        std::this_thread::sleep_for(kSearchAllPoll);
    }
    uint32_t total = 0;
    const QPResultCode rc = results != nullptr ? QPArcGetAvailHits(results, &total) : 0xD101;
    // The count has been read by now, and releasing before the check covers the failure path too.
    QPArcReleaseResults(&results);
    if (FAILED(TranslatedResult(rc))) return E_FAIL;
    // Ends the one-hit search before the real one starts on the same handle. Its result is
    // ignored.
    QPArcStopSearch(search_);
    // With 37 hits the second search asks for 37. With none it is skipped, and the method succeeds
    // with a total of 0.
    if (total != 0 && FAILED(TranslatedResult(QPArcSearch(search_, kArchivePageSize, total)))) return E_FAIL;
    *plTotal = static_cast<LONG>(total);
    return S_OK;
}

ComArchivedResult::~ComArchivedResult()
{
    QPArcReleaseResults(&results_);
}

// Counts the conversations on this page as delivered with it. GetTotalHits asks the engine for the
// number available to the whole search.
STDMETHODIMP ComArchivedResult::GetSessionCount(LONG* plCount)
{
    if (plCount == nullptr) return E_POINTER;
    *plCount = static_cast<LONG>(count_);
    return S_OK;
}

STDMETHODIMP ComArchivedResult::GetSessionSummary(LONG lIndex, IQPArcSessionSummary** ppSession)
{
    if (ppSession == nullptr) return E_POINTER;
    *ppSession = nullptr;
    QPArcResultHandle hit = nullptr;
    if (FAILED(TranslatedResult(QPArcGetSearchResult(results_, static_cast<uint32_t>(lIndex), &hit)))) return E_FAIL;
    return AdoptHandle<ComArcSessionSummary>(&QPArcReleaseSearchResult, E_FAIL, ppSession, hit);
}

STDMETHODIMP ComArchivedResult::GetTotalHits(LONG* plHits)
{
    return TranslatedNumber(plHits, 0, [&](uint32_t* hits) { return QPArcGetAvailHits(results_, hits); });
}

// The page size Search asks for, the same for each result and independent of how many
// conversations it holds.
STDMETHODIMP ComArchivedResult::GetMaxHits(LONG* plMax)
{
    if (plMax == nullptr) return E_POINTER;
    *plMax = kArchivePageSize;
    return S_OK;
}

ComArcSessionSummary::~ComArcSessionSummary()
{
    QPArcReleaseSearchResult(&hit_);
}

STDMETHODIMP ComArcSessionSummary::GetStartTime(DATE* pDate)
{
    if (pDate == nullptr) return E_POINTER;
    *pDate = 0;
    uint32_t seconds = 0;
    // The date was set to 0 above, so a failure leaves the caller a defined value.
    if (FAILED(TranslatedResult(QPArcGetSessionStartTime(hit_, &seconds)))) return E_FAIL;
    *pDate = OleDateFromEngineTime(seconds);
    return S_OK;
}

STDMETHODIMP ComArcSessionSummary::GetEndTime(DATE*)
{
    return E_NOTIMPL;
}

STDMETHODIMP ComArcSessionSummary::GetParticipantCount(LONG* plCount)
{
    return TranslatedNumber(plCount, 0, [&](uint32_t* count) { return QPArcGetParticipantCount(hit_, count); });
}

// Tries the same order of names as PersonName, but by index and with fixed buffers, because these
// engine functions are called without asking for a length first.
STDMETHODIMP ComArcSessionSummary::GetParticipantID(LONG lIndex, BSTR* pstrUserID)
{
    if (pstrUserID == nullptr) return E_POINTER;
    *pstrUserID = nullptr;
    const auto index = static_cast<uint32_t>(lIndex);
    const auto read = [&](auto function, std::wstring* out) {
        // One unit longer than the capacity the engine is told, so the final zero remains as
        // terminator even if all 500 units are filled.
        std::vector<wchar_t> buffer(kNameUnits + 1, L'\0');
        const QPResultCode rc = function(hit_, index, buffer.data(), kNameUnits);
        *out = buffer.data();
        return rc;
    };
    std::wstring name;
    QPResultCode rc = read(QPArcGetParticipantFullName, &name);
    if (rc == kValueMissing) {
        std::wstring last;
        rc = read(QPArcGetParticipantLastName, &last);
        if (rc == kValueMissing) {
            rc = read(QPArcGetParticipant, &name);
        } else if (rc == 0) {
            std::wstring first;
            // Unlike in PersonName, any failure to read the first name, not just a missing one,
            // falls back to the last name alone.
            name = read(QPArcGetParticipantFirstName, &first) == 0 ? first + L" " + last : last;
        }
    }
    if (FAILED(TranslatedResult(rc))) return E_FAIL;
    return NewBstr(name.c_str(), pstrUserID);
}

STDMETHODIMP ComArcSessionSummary::GetText(BSTR* pstrText)
{
    return EngineText(&QPArcGetSummaryText, hit_, pstrText, kNameUnits);
}

STDMETHODIMP ComArcSessionSummary::GetSession(IQPArcSession** ppSession)
{
    if (ppSession == nullptr) return E_POINTER;
    *ppSession = nullptr;
    QPArcSessionHandle session = nullptr;
    if (FAILED(TranslatedResult(QPArcGetSession(hit_, &session)))) return E_FAIL;
    return AdoptHandle<ComArcSession>(&QPArcReleaseSession, E_FAIL, ppSession, session);
}

ComArcSession::~ComArcSession()
{
    QPArcReleaseSession(&session_);
}

STDMETHODIMP ComArcSession::GetEventCount(LONG* plCount)
{
    return TranslatedNumber(plCount, 0, [&](uint32_t* count) { return QPArcGetEventCount(session_, count); });
}

STDMETHODIMP ComArcSession::GetEvent(LONG lIndex, IQPArcSessionEvent** ppEvent)
{
    if (ppEvent == nullptr) return E_POINTER;
    *ppEvent = nullptr;
    QPArcEventHandle event = nullptr;
    if (FAILED(TranslatedResult(QPArcGetEvent(session_, static_cast<uint32_t>(lIndex), &event)))) return E_FAIL;
    // The new object takes over the event handle and releases it in its destructor, independently
    // of the session it came from.
    return AdoptHandle<ComArcSessionEvent>(&QPArcReleaseEvent, E_FAIL, ppEvent, event);
}

ComArcSessionEvent::~ComArcSessionEvent()
{
    QPArcReleaseEvent(&event_);
}

// The type is set to QPEventUnknown before the engine is asked, so a failed call and an unlisted
// number leave the same value and differ in the return code.
STDMETHODIMP ComArcSessionEvent::GetType(QPEventType* plType)
{
    if (plType == nullptr) return E_POINTER;
    *plType = QPEventUnknown;
    uint32_t type = 0;
    if (FAILED(TranslatedResult(QPArcGetEventType(event_, &type)))) return E_FAIL;
    *plType = EventTypeFromArchive(type);
    return S_OK;
}

STDMETHODIMP ComArcSessionEvent::GetTime(DATE* pTime)
{
    if (pTime == nullptr) return E_POINTER;
    *pTime = 0;
    uint32_t seconds = 0;
    if (FAILED(TranslatedResult(QPArcGetEventTime(event_, &seconds)))) return E_FAIL;
    *pTime = OleDateFromEngineTime(seconds);
    return S_OK;
}

STDMETHODIMP ComArcSessionEvent::GetText(BSTR* pstrText)
{
    if (pstrText == nullptr) return E_POINTER;
    *pstrText = nullptr;
    uint32_t size = 0;
    if (FAILED(TranslatedResult(QPArcGetEventTextLength(event_, &size)))) return E_FAIL;
    // An event's text has no fixed limit here, so its length is asked first: a length of 120 gives
    // a size of 122.
    return EngineText(&QPArcGetEventText, event_, pstrText, size + 2);
}

STDMETHODIMP ComArcSessionEvent::GetSource(BSTR* pstrSource)
{
    return PersonName(event_, &QPArcGetEventSourceFullName, &QPArcGetEventSourceLastName,
                      &QPArcGetEventSourceFirstName, [&](std::wstring* out) { return ReadSource(event_, out); },
                      pstrSource);
}

STDMETHODIMP ComArcSessionEvent::GetTarget(BSTR* pstrTarget)
{
    // The raw target, unlike the raw source, fits ReadSized. The lambda binds the event, since
    // PersonName passes its last resort only the string to fill.
    return PersonName(event_, &QPArcGetEventTargetFullName, &QPArcGetEventTargetLastName,
                      &QPArcGetEventTargetFirstName,
                      [&](std::wstring* out) { return ReadSized(&QPArcGetEventTarget, event_, out); }, pstrTarget);
}

}  // namespace qpcp
