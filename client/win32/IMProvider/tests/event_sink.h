// A sink of the provider events for tests: records every call (DISPID and arguments, last first as
// they came) and answers ServerConnected with a set value or leaves the result empty.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <vector>

#include "client/win32/IMProvider/provider_types.h"
#include "platform/com/event_sink.h"
#include "platform/com/com_ptr.h"

namespace qpcptest {

struct Call {
    DISPID id;
    std::vector<VARTYPE> types;  // of rgvarg, last argument first
    std::vector<long> numbers;   // lVal of VT_I4 arguments, in rgvarg order
    std::vector<bool> nulls;     // whether each VT_UNKNOWN argument was null, in rgvarg order
    std::vector<qpcom::ComPtr<IUnknown>> objects;  // with keepObjects: the VT_UNKNOWN arguments, in rgvarg order
    std::vector<double> times;   // dblVal of VT_R8 arguments, in rgvarg order
};

class EventSink : public qpcom::EventSinkBase<EventSink, DIID__IQPIMProviderEvents> {
  public:
    // Answer to ServerConnected: VT_EMPTY leaves the result empty.
    VARIANT answer{};
    // When positive: from this poll on the answer is an explicit 0.
    int zeroFromPoll = 0;
    std::atomic<int> waitPolls{0};
    // Whether calls keep their interface arguments. A kept user object holds the provider, which holds
    // this sink: the test drops them (Forget) once its user has logged out.
    bool keepObjects = false;

    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override
    {
        Call call{id, {}, {}, {}, {}, {}};
        for (UINT i = 0; i < params->cArgs; ++i) {
            const VARIANT& v = params->rgvarg[i];
            call.types.push_back(v.vt);
            if (v.vt == VT_I4) call.numbers.push_back(v.lVal);
            if (v.vt == VT_R8) call.times.push_back(v.dblVal);
            if (v.vt == VT_UNKNOWN) {
                call.nulls.push_back(v.punkVal == nullptr);
                if (keepObjects) call.objects.emplace_back(v.punkVal);
            }
        }
        if (id == 15) {
            const int poll = waitPolls.fetch_add(1) + 1;
            if (result && zeroFromPoll > 0 && poll >= zeroFromPoll) {
                result->vt = VT_I4;
                result->lVal = 0;
            } else if (result) {
                VariantCopy(result, &answer);
            }
        }
        std::lock_guard guard(lock_);
        calls_.push_back(call);
        arrived_.notify_all();
        return S_OK;
    }

    std::vector<Call> Calls()
    {
        std::lock_guard guard(lock_);
        return calls_;
    }
    // The first call of `id` (waiting up to 30 s for it), taken out of the record; id 0 when none came.
    Call Take(DISPID id)
    {
        std::unique_lock guard(lock_);
        Call found{};
        arrived_.wait_for(guard, std::chrono::seconds(30), [&] {
            for (auto it = calls_.begin(); it != calls_.end(); ++it)
                if (it->id == id) {
                    found = *it;
                    calls_.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }
    // Drops every recorded call with the objects it kept.
    void Forget()
    {
        std::lock_guard guard(lock_);
        calls_.clear();
    }
    bool WaitFor(DISPID id, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, limit, [&] {
            for (const Call& c : calls_)
                if (c.id == id) return true;
            return false;
        });
    }

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Call> calls_;
};

// Advises `sink` on the provider's event point; the cookie.
inline DWORD Advise(IUnknown* provider, IUnknown* sink)
{
    qpcom::ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(provider->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Out())), S_OK);
    qpcom::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(DIID__IQPIMProviderEvents, point.Out()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
}

}  // namespace qpcptest
