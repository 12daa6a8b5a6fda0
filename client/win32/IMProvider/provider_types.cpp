/*
 * Translates presence states and times between the engine's numbers and the provider's types. The
 * functions keep no state, but both time conversions go through local time, so their results
 * depend on the machine's time zone.
 */
#include "client/win32/IMProvider/provider_types.h"

#include <oleauto.h>

#include <ctime>

namespace qpcp {

QPPresenceState PresenceFromEngineStatus(uint32_t status)
{
    switch (status) {
        case 1: return QPPrsOffline;
        case 2: return QPPrsAvailable;
        case 3: return QPPrsBusy;
        case 4: return QPPrsAway;
        case 5: return QPPrsIdle;
        default: return QPPrsUnknown;
    }
}

QPPresenceState PresenceFromContactStatus(uint32_t status)
{
    // Status 6 has a meaning only for contacts; PresenceFromEngineStatus alone would answer
    // unknown for it.
    return status == 6 ? QPPrsInvalid : PresenceFromEngineStatus(status);
}

AvailabilityRequest AvailabilityForPresence(QPPresenceState state)
{
    // The first value is the status PresenceFromEngineStatus reads back: busy gives 3, and 3 gives
    // busy. States without one give 0.
    switch (state) {
        case QPPrsAvailable: return {2, true, false};
        case QPPrsBusy: return {3, true, true};
        case QPPrsAway: return {4, true, true};
        case QPPrsOffline: return {1, false, false};
        case QPPrsIdle: return {5, false, false};
        default: return {0, false, false};
    }
}

DATE OleDateFromEngineTime(uint32_t seconds)
{
    // Values from 2147483648 up are negative as signed numbers and count as no time.
    if (static_cast<int32_t>(seconds) < 0) return 0;
    const __time64_t utc = seconds;
    tm local{};
    if (_localtime64_s(&local, &utc) != 0) return 0;
    SYSTEMTIME st{};
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    st.wYear = static_cast<WORD>(local.tm_year + 1900);
    st.wMonth = static_cast<WORD>(local.tm_mon + 1);
    st.wDay = static_cast<WORD>(local.tm_mday);
    st.wHour = static_cast<WORD>(local.tm_hour);
    st.wMinute = static_cast<WORD>(local.tm_min);
    st.wSecond = static_cast<WORD>(local.tm_sec);
    DATE date = 0;
    if (!SystemTimeToVariantTime(&st, &date)) return 0;
    return date;
}

std::optional<uint32_t> EngineTimeFromOleDate(DATE date)
{
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st)) return std::nullopt;
    tm local{};
    local.tm_year = st.wYear - 1900;
    local.tm_mon = st.wMonth - 1;
    local.tm_mday = st.wDay;
    local.tm_hour = st.wHour;
    local.tm_min = st.wMinute;
    local.tm_sec = st.wSecond;
    local.tm_isdst = -1;  // the library decides whether daylight saving applies
    // The archive compares UTC seconds: the true instant of the local date, no offset added.
    const __time64_t seconds = _mktime64(&local);
    // _mktime64 reports failure as -1, which the first test catches along with times before 1970;
    // the second keeps the cast from wrapping.
    if (seconds < 0 || seconds > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<uint32_t>(seconds);
}

}  // namespace qpcp
