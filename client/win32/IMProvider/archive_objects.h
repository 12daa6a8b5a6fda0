// The archive search objects: the engine's archive client behind COM. An archive search is defined,
// run a page of 100 hits at a time (or over all its hits) and polled; its pages hand out session
// summaries, a summary its archived session, and the session its events. Each object owns one use of
// its engine handle and gives it back when it goes.
#pragma once

#include <cstdint>

#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"
#include "platform/com/com_object.h"

namespace qpcp {

// Hits asked for per page, and the most a page reports.
inline constexpr uint32_t kArchivePageSize = 100;

// An archived event's type number as an event type: 1 join, 2 reject, 3 leave, 4 invite, 5 status,
// 6 message, 7 file, 8 undeliverable, anything else unknown.
QPEventType EventTypeFromArchive(uint32_t type);

class ComArchiveSearch : public qpcom::ComObject<ComArchiveSearch, IQPArchiveSearch> {
  public:
    explicit ComArchiveSearch(QPArcSearchHandle search) : search_(search) {}
    ~ComArchiveSearch() override;

    STDMETHODIMP InitSearch(BSTR strUserID, BSTR strText, DATE dStartTime, DATE dEndTime) override;
    STDMETHODIMP Search(LONG lStart) override;
    STDMETHODIMP AddParticipant(BSTR strUserID) override;
    STDMETHODIMP GetResult(IQPArchivedResult** ppResult) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP SearchAll(LONG* plTotal) override;

  private:
    QPArcSearchHandle search_;
};

class ComArchivedResult : public qpcom::ComObject<ComArchivedResult, IQPArchivedResult> {
  public:
    ComArchivedResult(QPArcResultsHandle results, uint32_t count) : results_(results), count_(count) {}
    ~ComArchivedResult() override;

    STDMETHODIMP GetSessionCount(LONG* plCount) override;
    STDMETHODIMP GetSessionSummary(LONG lIndex, IQPArcSessionSummary** ppSession) override;
    STDMETHODIMP GetTotalHits(LONG* plHits) override;
    STDMETHODIMP GetMaxHits(LONG* plMax) override;

  private:
    QPArcResultsHandle results_;
    uint32_t count_;
};

class ComArcSessionSummary : public qpcom::ComObject<ComArcSessionSummary, IQPArcSessionSummary> {
  public:
    explicit ComArcSessionSummary(QPArcResultHandle hit) : hit_(hit) {}
    ~ComArcSessionSummary() override;

    STDMETHODIMP GetStartTime(DATE* pDate) override;
    STDMETHODIMP GetEndTime(DATE* plDate) override;
    STDMETHODIMP GetParticipantCount(LONG* plCount) override;
    STDMETHODIMP GetParticipantID(LONG lIndex, BSTR* pstrUserID) override;
    STDMETHODIMP GetText(BSTR* pstrText) override;
    STDMETHODIMP GetSession(IQPArcSession** ppSession) override;

  private:
    QPArcResultHandle hit_;
};

class ComArcSession : public qpcom::ComObject<ComArcSession, IQPArcSession> {
  public:
    explicit ComArcSession(QPArcSessionHandle session) : session_(session) {}
    ~ComArcSession() override;

    STDMETHODIMP GetEventCount(LONG* plCount) override;
    STDMETHODIMP GetEvent(LONG lIndex, IQPArcSessionEvent** ppEvent) override;

  private:
    QPArcSessionHandle session_;
};

class ComArcSessionEvent : public qpcom::ComObject<ComArcSessionEvent, IQPArcSessionEvent> {
  public:
    explicit ComArcSessionEvent(QPArcEventHandle event) : event_(event) {}
    ~ComArcSessionEvent() override;

    STDMETHODIMP GetType(QPEventType* plType) override;
    STDMETHODIMP GetTime(DATE* pTime) override;
    STDMETHODIMP GetText(BSTR* pstrText) override;
    STDMETHODIMP GetSource(BSTR* pstrSource) override;
    STDMETHODIMP GetTarget(BSTR* pstrTarget) override;

  private:
    QPArcEventHandle event_;
};

}  // namespace qpcp
