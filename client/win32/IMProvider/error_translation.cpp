#include "client/win32/IMProvider/error_translation.h"

#include <oleauto.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/QP.h"
#include "platform/com/com_ptr.h"

namespace qpcp {

namespace {

std::atomic<long> g_lastCode{0};
std::atomic<long> g_lastValue{0};

struct Mapping {
    uint16_t code;
    uint8_t error;
};

// Engine API and server results (0xD1xx) with their QPErrorCode; every other 0xD1xx code is 10.
constexpr Mapping kApiResults[] = {
    {0xD101, 1},  {0xD102, 2},  {0xD103, 2},  {0xD104, 3},  {0xD107, 3},  {0xD105, 12}, {0xD10D, 12},
    {0xD106, 4},  {0xD109, 5},  {0xD10A, 6},  {0xD10B, 8},  {0xD10C, 9},  {0xD10E, 11}, {0xD118, 11},
    {0xD110, 13}, {0xD111, 30}, {0xD119, 29}, {0xD11C, 15}, {0xD11E, 16}, {0xD11F, 17}, {0xD121, 31},
    {0xD123, 23}, {0xD124, 32}, {0xD125, 33}, {0xD126, 20}, {0xD127, 18}, {0xD128, 21}, {0xD129, 22},
    {0xD12A, 25}, {0xD12B, 26}, {0xD12C, 27}, {0xD12D, 28}, {0xD12E, 34}, {0xD12F, 35}, {0xD130, 38},
    {0xD139, 39}, {0xD13C, 41}, {0xD147, 41}, {0xD13D, 36}, {0xD142, 37}, {0xD146, 40}, {0xD148, 42},
    {0xD149, 43}, {0xD14A, 44}, {0xD14B, 46},
};

constexpr long kServerInternal = 10;

// The engine's words for `code` (empty when it has none), in the engine's interface encoding.
std::wstring EngineDetail(uint32_t code)
{
    uint16_t encoding = 0;
    QPGetTextEncoding(&encoding);
    if (encoding == 1) {
        std::vector<wchar_t> text(2048, L'\0');
        if (QPGetResultDetail(code, text.data(), static_cast<uint32_t>(text.size())) != 0) return {};
        return text.data();
    }
    std::vector<char> bytes(4096, '\0');
    if (QPGetResultDetail(code, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) return {};
    const int length = static_cast<int>(std::char_traits<char>::length(bytes.data()));
    std::wstring wide(static_cast<size_t>(length), L'\0');
    wide.resize(
        static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, wide.data(), length)));
    return wide;
}

// The thread's COM error information for a failure with engine result `code`: the engine's words for it,
// or none, so that no earlier failure's words are read for this one.
void RecordErrorInfo(uint32_t code)
{
    const std::wstring detail = EngineDetail(code);
    qpcom::ComPtr<ICreateErrorInfo> create;
    qpcom::ComPtr<IErrorInfo> info;
    if (detail.empty() || FAILED(CreateErrorInfo(create.Out()))) {
        SetErrorInfo(0, nullptr);
        return;
    }
    create->SetDescription(const_cast<wchar_t*>(detail.c_str()));
    create->SetSource(const_cast<wchar_t*>(L"Varden.QuillpostProvider"));
    if (FAILED(create.As(&info))) {
        SetErrorInfo(0, nullptr);
        return;
    }
    SetErrorInfo(0, info.Get());
}

}  // namespace

long MapEngineError(uint32_t code)
{
    if (code == 0) return 0;
    if (code == 0x8900) return 24;  // TCP/IP
    // A failed TLS handshake or a refused agent certificate: the error information tells which.
    if (code == 0x8922) return 45;
    if (code > 0x8900 && code <= 0x89FF) return 14;
    for (const Mapping& m : kApiResults)
        if (m.code == code) return m.error;
    return kServerInternal;
}

long TranslateEngineError(uint32_t code)
{
    const long error = MapEngineError(code);
    g_lastCode.store(error, std::memory_order_relaxed);
    if (code != 0) {
        g_lastValue.store(static_cast<long>(code), std::memory_order_relaxed);
        RecordErrorInfo(code);
    }
    return error;
}

HRESULT TranslatedResult(uint32_t code)
{
    TranslateEngineError(code);
    return code == 0 ? S_OK : E_FAIL;
}

long LastErrorCode() { return g_lastCode.load(std::memory_order_relaxed); }
long LastErrorValue() { return g_lastValue.load(std::memory_order_relaxed); }

}  // namespace qpcp
