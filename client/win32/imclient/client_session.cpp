// The process-wide session's provider error.
#include "client/win32/imclient/client_session.h"

#include "client/win32/imclient/com_error.h"

namespace qpcl {

CClientSession& CClientSession::Global()
{
    static CClientSession session;
    return session;
}

QPErrorCode CClientSession::GetLastError() const
{
    if (!provider_) RaiseComError(E_POINTER);
    QPErrorCode code = QPErrNone;
    if (FAILED(provider_->GetLastError(&code))) return QPErrNone;
    return code;
}

long CClientSession::GetLastErrorValue() const
{
    if (!provider_) RaiseComError(E_POINTER);
    long value = 0;
    if (FAILED(provider_->GetLastErrorValue(&value))) return 0;
    return value;
}

}  // namespace qpcl
