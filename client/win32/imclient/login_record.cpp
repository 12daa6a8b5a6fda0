// Log-in records and their provider form.
#include "client/win32/imclient/login_record.h"

#include "client/win32/imclient/com_error.h"

namespace qpcl {

namespace {

// Converts log-in records between the client's strings and the provider's BSTR struct, copying
// texts both ways so neither side depends on the other's memory. Reading takes the length from the
// BSTR and turns null into an empty text.
std::wstring TextOf(BSTR text)
{
    return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

qpcom::Bstr Copy(const std::wstring& text)
{
    qpcom::Bstr copy(text.data(), static_cast<UINT>(text.size()));
    // Raised here, so a LoginStructCopy never exists with a missing text.
    if (copy.Get() == nullptr) RaiseComError(E_OUTOFMEMORY);
    return copy;
}

}  // namespace

CLoginRecord CLoginRecord::FromStruct(const QPLoginStruct& login)
{
    CLoginRecord record;
    record.serverAddress = TextOf(login.strServerAddress);
    record.serverPort = login.lServerPort;
    record.userId = TextOf(login.strUserID);
    record.userDn = TextOf(login.strUserDN);
    record.savePassword = login.bSavePassword;
    return record;
}

LoginStructCopy::LoginStructCopy(const CLoginRecord& record)
    : address_(Copy(record.serverAddress)), userId_(Copy(record.userId)), userDn_(Copy(record.userDn))
{
    // The struct only borrows these pointers; the members own them, so it is valid no longer than
    // this object.
    login_.strServerAddress = address_.Get();
    login_.lServerPort = record.serverPort;
    login_.strUserID = userId_.Get();
    login_.strUserDN = userDn_.Get();
    login_.bSavePassword = record.savePassword;
}

}  // namespace qpcl
