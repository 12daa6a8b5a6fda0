// The personal certificate list.
#include "client/win32/imclient/cert_store.h"

#include <utility>
#include <vector>

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Walks the user's personal certificate store and turns each entry into a combo box item.
// CCertStore::Next keeps the provider, the store and a search cursor open between calls and hands
// out copies carrying the key container and friendly name, which FillCombo needs for choosing and
// naming. Each copy then belongs to its combo item until FreeComboCertificates releases it, so
// that call has to come before the combo is emptied or destroyed.
std::wstring NameString(PCCERT_CONTEXT certificate, DWORD flags)
{
    CERT_NAME_BLOB* subject = &certificate->pCertInfo->Subject;
    const DWORD length = CertNameToStrW(X509_ASN_ENCODING, subject, flags, nullptr, 0);
    // The length includes the terminating null, so 1 means an empty name.
    if (length <= 1) return L"";
    std::vector<wchar_t> text(length);
    CertNameToStrW(X509_ASN_ENCODING, subject, flags, text.data(), length);
    return text.data();
}

// The value after `tag` up to the end of its line, or nothing.
bool LineValue(const std::wstring& lines, const std::wstring& tag, std::wstring* value)
{
    // The tag counts only at the start of a line. In "CN=Test\r\nE=x" the tag "E=" fails at 0, the
    // search moves past the line break to 9, and the value is the one character at 11. Without a
    // match `value` stays as it was.
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find_first_of(L"\r\n", at);
        if (end == std::wstring::npos) end = lines.size();
        if (lines.compare(at, tag.size(), tag) == 0) {
            *value = lines.substr(at + tag.size(), end - at - tag.size());
            return true;
        }
        at = lines.find_first_not_of(L"\r\n", end);
        if (at == std::wstring::npos) break;
    }
    return false;
}

std::wstring KeyContainerOf(PCCERT_CONTEXT certificate)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        size == 0)
        return L"";
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
        return L"";
    // The structure's pointers lead into the same buffer, so the name must be copied into the
    // returned string before the buffer goes.
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    return info->pwszContainerName != nullptr ? info->pwszContainerName : L"";
}

void CopyProperty(PCCERT_CONTEXT from, PCCERT_CONTEXT to, DWORD id)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(from, id, nullptr, &size) || size == 0) return;
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(from, id, buffer.data(), &size)) return;
    // The friendly name is read as plain bytes but must be set through a blob; the key information
    // is set in the form it was read.
    if (id == CERT_FRIENDLY_NAME_PROP_ID) {
        CRYPT_DATA_BLOB blob{size, buffer.data()};
        CertSetCertificateContextProperty(to, id, 0, &blob);
    } else {
        CertSetCertificateContextProperty(to, id, 0, buffer.data());
    }
}

}  // namespace

CCertStore::~CCertStore()
{
    Close();
}

void CCertStore::Close()
{
    // The order runs from the dependent to what it depends on: cursor, store, then the provider
    // the store was opened with. Each exchange clears its field, so a repeated Close does nothing.
    if (cursor_ != nullptr) CertFreeCertificateContext(std::exchange(cursor_, nullptr));
    if (store_ != nullptr) CertCloseStore(std::exchange(store_, nullptr), CERT_CLOSE_STORE_FORCE_FLAG);
    if (providerContext_ != 0) CryptReleaseContext(std::exchange(providerContext_, 0), 0);
}

PCCERT_CONTEXT CCertStore::Next(bool restart)
{
    // A zero provider means that nothing is open, so Next(false) after the end starts again from
    // the first certificate; a loop must stop at the first null.
    if (restart || providerContext_ == 0) {
        Close();
        if (!CryptAcquireContextW(&providerContext_, nullptr, provider_.empty() ? nullptr : provider_.c_str(),
                                  PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
            providerContext_ = 0;
            return nullptr;
        }
        store_ = CertOpenSystemStoreW(providerContext_, L"MY");
        if (store_ == nullptr) {
            Close();
            return nullptr;
        }
    }
    // The search frees the cursor it is given.
    cursor_ = CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, cursor_);
    if (cursor_ == nullptr) {
        Close();
        return nullptr;
    }
    // The copy does not belong to the store, so it outlives the forced close at the end of the
    // walk.
    PCCERT_CONTEXT copy =
        CertCreateCertificateContext(X509_ASN_ENCODING, cursor_->pbCertEncoded, cursor_->cbCertEncoded);
    if (copy != nullptr) {
        CopyProperty(cursor_, copy, CERT_KEY_PROV_INFO_PROP_ID);
        CopyProperty(cursor_, copy, CERT_FRIENDLY_NAME_PROP_ID);
    }
    return copy;
}

std::wstring CCertStore::DisplayName(PCCERT_CONTEXT certificate)
{
    DWORD size = 0;
    // The size is in bytes: 2 is just the terminating null, an empty friendly name that must not
    // be listed.
    if (CertGetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) &&
        size > 2) {
        std::vector<BYTE> buffer(size);
        if (CertGetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, buffer.data(), &size))
            return reinterpret_cast<const wchar_t*>(buffer.data());
    }
    // The line-break flag puts each part of the name on its own line, as LineValue expects.
    // "CN=Test" with "E=x" gives "Test (x)"; without a common name the plain values of the whole
    // subject are used.
    const std::wstring lines =
        NameString(certificate, CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG);
    std::wstring common, email;
    if (LineValue(lines, L"CN=", &common)) {
        if (LineValue(lines, L"E=", &email)) common += L" (" + email + L")";
        return common;
    }
    return NameString(certificate,
                      CERT_SIMPLE_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG | CERT_NAME_STR_NO_PLUS_FLAG);
}

void CCertStore::FillCombo(HWND combo, const std::wstring& keyContainer)
{
    // This drops the item data without freeing it, so a combo filled before needs
    // FreeComboCertificates first.
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadResString(IDS_NO_CERTIFICATE).c_str()));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    Initialize();
    LRESULT chosen = CB_ERR;
    for (PCCERT_CONTEXT copy = Next(true); copy != nullptr; copy = Next(false)) {
        const LRESULT item =
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(DisplayName(copy).c_str()));
        // A negative result means no item was made to own the copy, so it is freed here.
        if (item < 0) {
            CertFreeCertificateContext(copy);
            continue;
        }
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(copy));
        // If several certificates name the same container, the last one listed is selected; an
        // empty `keyContainer` leaves the first entry selected.
        if (!keyContainer.empty() && KeyContainerOf(copy) == keyContainer) chosen = item;
    }
    if (chosen != CB_ERR) SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
}

void FreeComboCertificates(HWND combo)
{
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    // Item 0 is the entry for no certificate and holds no copy.
    for (LRESULT i = 1; i < count; ++i) {
        const LRESULT data = SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0);
        if (data != CB_ERR && data != 0) CertFreeCertificateContext(reinterpret_cast<PCCERT_CONTEXT>(data));
        // Clearing the data keeps a second call from freeing the same certificate twice.
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(i), 0);
    }
}

}  // namespace qpcl
