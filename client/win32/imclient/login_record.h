// CLoginRecord: the client's form of the provider's QPLoginStruct (server address and port, user ID,
// user DN, save-password flag), also the log-in dialog's record. Converted field by field at each
// provider call: the BSTRs of a LoginStructCopy are the copy's own, never shared with the provider.
#pragma once

#include <string>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

struct CLoginRecord {
    std::wstring serverAddress;
    long serverPort = 0;
    std::wstring userId;
    std::wstring userDn;
    long savePassword = 0;

    // Copies the five fields of `login` (null texts read as empty).
    static CLoginRecord FromStruct(const QPLoginStruct& login);
};

// A QPLoginStruct holding copies of a record's texts, freed with it: what a provider call takes. Raises
// E_OUTOFMEMORY (ComError) when a text cannot be copied.
class LoginStructCopy {
  public:
    explicit LoginStructCopy(const CLoginRecord& record);
    LoginStructCopy(const LoginStructCopy&) = delete;
    LoginStructCopy& operator=(const LoginStructCopy&) = delete;

    QPLoginStruct* Get() { return &login_; }

  private:
    qpcom::Bstr address_, userId_, userDn_;
    QPLoginStruct login_{};
};

// A zeroed QPLoginStruct for the provider to fill; the texts it received are freed with it.
class ReceivedLoginStruct {
  public:
    ReceivedLoginStruct() = default;
    ReceivedLoginStruct(const ReceivedLoginStruct&) = delete;
    ReceivedLoginStruct& operator=(const ReceivedLoginStruct&) = delete;
    ~ReceivedLoginStruct()
    {
        SysFreeString(login_.strServerAddress);
        SysFreeString(login_.strUserID);
        SysFreeString(login_.strUserDN);
    }

    QPLoginStruct* Get() { return &login_; }

  private:
    QPLoginStruct login_{};
};

}  // namespace qpcl
