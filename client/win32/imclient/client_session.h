// The client's process-wide session: the session library's session object and the provider it found.
// What the foundations need of it so far: the provider's last error, and the session for the local
// settings. Main thread only.
#pragma once

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

class CClientSession {
  public:
    // The one session of the process.
    static CClientSession& Global();

    // The session library's object and its provider (either may be null); the session keeps a reference.
    void SetSession(IQPSession* session) { session_ = session; }
    IQPSession* Session() const { return session_.Get(); }
    void SetProvider(IQPIMProvider* provider) { provider_ = provider; }
    IQPIMProvider* Provider() const { return provider_.Get(); }

    // The provider's last error code and its raw engine value; both raise E_POINTER (ComError) when no
    // provider is held. A failed provider call gives 0.
    QPErrorCode GetLastError() const;
    long GetLastErrorValue() const;

  private:
    qpcom::ComPtr<IQPSession> session_;
    qpcom::ComPtr<IQPIMProvider> provider_;
};

}  // namespace qpcl
