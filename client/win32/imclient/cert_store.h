// CCertStore: the user's personal certificates (the system store "MY") listed in a combo box, each by
// its friendly name or else its common name with the e-mail address, the one of a given key container
// preselected. The client offers it for the windows that let a user pick a certificate. Main thread.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace qpcl {

class CCertStore {
  public:
    // `provider` names the cryptographic provider (empty: the default one).
    explicit CCertStore(const std::wstring& provider = L"") : provider_(provider.substr(0, 256)) {}
    ~CCertStore();
    CCertStore(const CCertStore&) = delete;
    CCertStore& operator=(const CCertStore&) = delete;

    bool Initialize()
    {
        initialized_ = true;
        return true;
    }
    // Empties `combo`, adds string 896 (selected) and one item per certificate, whose item data is a copy
    // of the certificate that the caller frees (FreeComboCertificates); selects the certificate whose key
    // container is `keyContainer` when there is one.
    void FillCombo(HWND combo, const std::wstring& keyContainer);
    // The next certificate of the store as a copy for the caller (from the first with `restart`); null at
    // the end, when the store has been closed.
    PCCERT_CONTEXT Next(bool restart);

    // The name a certificate is listed under.
    static std::wstring DisplayName(PCCERT_CONTEXT certificate);

  private:
    void Close();

    bool initialized_ = false;
    HCRYPTPROV providerContext_ = 0;
    PCCERT_CONTEXT cursor_ = nullptr;
    HCERTSTORE store_ = nullptr;
    std::wstring provider_;
};

// Frees the certificate copies FillCombo put into `combo`'s items.
void FreeComboCertificates(HWND combo);

}  // namespace qpcl
