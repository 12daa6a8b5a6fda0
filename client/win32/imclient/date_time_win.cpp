// CDateTime's conversions through the system's locale-bound date text, and AppendDateText.
#include "client/win32/imclient/date_time.h"

namespace qpcl {

// The weekday and milliseconds of `time` are dropped. A field out of range, such as month 13,
// makes the status invalid while value_ keeps its earlier number.
void CDateTime::SetFromSystemTime(const SYSTEMTIME& time)
{
    DateFields f;
    f.year = time.wYear;
    f.month = time.wMonth;
    f.day = time.wDay;
    f.hour = time.wHour;
    f.minute = time.wMinute;
    f.second = time.wSecond;
    SetFromFields(f);
}

bool CDateTime::ParseDateTime(const wchar_t* text, DWORD flags, LCID locale)
{
    DATE parsed = 0.0;
    const HRESULT hr = VarDateFromStr(const_cast<OLECHAR*>(text), locale, flags, &parsed);
    if (hr == DISP_E_TYPEMISMATCH) {
        value_ = 0.0;
        status_ = kInvalid;
        return false;
    }
    if (hr == DISP_E_OVERFLOW) {
        value_ = -1.0;
        status_ = kInvalid;
        return false;
    }
    if (SUCCEEDED(hr)) value_ = parsed;
    status_ = kValid;
    return SUCCEEDED(hr);
}

std::optional<std::wstring> CDateTime::Format(DWORD flags, LCID locale) const
{
    if (status_ == kNull) return std::nullopt;
    if (status_ == kInvalid) return std::wstring(L"?");
    BSTR text = nullptr;
    // A failed conversion gives an empty text, not nullopt, which stands for the null status
    // alone.
    if (FAILED(VarBstrFromDate(value_, locale, flags, &text)) || text == nullptr) return std::wstring();
    // The BSTR is owned here, so its text is copied, by its stored length, before SysFreeString
    // gives it back.
    std::wstring result(text, SysStringLen(text));
    SysFreeString(text);
    return result;
}

// The brackets are written whatever the status: a null time has no text and gives "()", an invalid
// one "(?)".
void AppendDateText(const CDateTime& time, std::wstring* text, bool timeOnly, bool startWithSpace)
{
    if (startWithSpace) *text = L" ";
    *text += L'(';
    *text += time.Format(timeOnly ? VAR_TIMEVALUEONLY : 0, LOCALE_USER_DEFAULT).value_or(std::wstring());
    *text += L')';
}

}  // namespace qpcl
