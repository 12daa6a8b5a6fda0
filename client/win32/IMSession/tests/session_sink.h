// A sink of the session's provider events for tests: records each call's DISPID and its first VT_I4
// argument, answers ServerConnected with `answer` (VT_EMPTY: no answer), and lets a test wait for a call
// made on another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/tests/registration_util.h"
#include "platform/com/event_sink.h"
#include "platform/com/com_ptr.h"

namespace qpcatest {

class Sink : public qpcom::EventSinkBase<Sink, DIID__IQPIMProviderEvents> {
  public:
    using Call = std::pair<DISPID, long>;
    VARIANT answer{};

    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override
    {
        std::lock_guard guard(lock_);
        const long number = params->cArgs > 0 && params->rgvarg[0].vt == VT_I4 ? params->rgvarg[0].lVal : -1;
        calls_.emplace_back(id, number);
        if (result) VariantCopy(result, &answer);
        arrived_.notify_all();
        return S_OK;
    }

    std::vector<Call> Calls()
    {
        std::lock_guard guard(lock_);
        return calls_;
    }
    bool WaitFor(DISPID id, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, limit, [&] {
            for (const Call& c : calls_)
                if (c.first == id) return true;
            return false;
        });
    }

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Call> calls_;
};

// Advises `sink` on the event point of `container` (a session or a provider); the cookie.
inline DWORD Advise(IUnknown* container, IUnknown* sink)
{
    qpcom::ComPtr<IConnectionPointContainer> points;
    EXPECT_EQ(container->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(points.Out())), S_OK);
    qpcom::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(points->FindConnectionPoint(DIID__IQPIMProviderEvents, point.Out()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
}

using qpwintest::ExeFolder;
using qpwintest::Regsvr32;

}  // namespace qpcatest
