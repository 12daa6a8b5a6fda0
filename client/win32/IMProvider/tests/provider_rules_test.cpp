// The provider's rules without a server: the engine error table, the errors' texts and the process-wide
// last error, the presence and availability mappings, event times, the saved-password protection, the text
// conversions, which engine events reach the sinks and with which arguments, the wait poll's answers, and
// object lifetimes.
#include <gtest/gtest.h>

#include "client/win32/IMProvider/error_texts.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/events.h"
#include "client/win32/IMProvider/provider.h"
#include "client/win32/IMProvider/rich_text.h"
#include "client/win32/IMProvider/saved_password.h"
#include "client/win32/IMProvider/tests/event_sink.h"
#include "client/win32/IMProvider/user.h"

namespace qpcp {
namespace {

using qpcom::ComPtr;
using qpcptest::EventSink;

TEST(ProviderErrors, EngineCodesTranslate)
{
    const struct {
        uint32_t code;
        long error;
    } cases[] = {
        {0x8922, 45}, {0x8912, 14}, {0x8900, 24}, {0x89FF, 14}, {0xD14D, 10}, {0xD101, 1},  {0xD103, 2},
        {0xD107, 3},  {0xD10D, 12}, {0xD10B, 8},  {0xD10C, 9},  {0xD118, 11}, {0xD127, 18}, {0xD128, 21},
        {0xD129, 22}, {0xD12C, 27}, {0xD147, 41}, {0xD149, 43}, {0xD14A, 44}, {0xD14B, 46}, {0x8101, 10},
        {0xD108, 10}, {0x8A00, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TranslateEngineError(c.code), c.error);
        EXPECT_EQ(LastErrorCode(), c.error);
        EXPECT_EQ(LastErrorValue(), static_cast<long>(c.code));
    }
    // A success clears the code and keeps the last failure's value.
    TranslateEngineError(0xD10C);
    EXPECT_EQ(TranslateEngineError(0), 0);
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(LastErrorValue(), 0xD10C);
}

// A failure leaves the engine's words for it as the thread's error information, or none: never the words of
// an earlier failure.
TEST(ProviderErrors, FailuresLeaveTheEnginesWordsAsErrorInformation)
{
    const struct {
        uint32_t code;
        const wchar_t* words;  // null: no error information
    } cases[] = {
        {0x8912, L"not confirmed: the agent did not answer in 30 s"},
        {0xD149, nullptr},
        {0x8912, L"it may still carry the request out"},
        {0x8900, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TranslateEngineError(c.code);
        ComPtr<IErrorInfo> info;
        const HRESULT hr = GetErrorInfo(0, info.Out());
        if (c.words == nullptr) {
            EXPECT_EQ(hr, S_FALSE);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        qpcom::Bstr description;
        ASSERT_EQ(info->GetDescription(description.Out()), S_OK);
        EXPECT_NE(std::wstring(description.Text()).find(c.words), std::wstring::npos);
    }
}

// Each error has its text by its value: the texts pass over the undefined 19.
TEST(ProviderErrors, TextsByValue)
{
    const struct {
        long error;
        const char* text;
    } cases[] = {
        {0, "No Error"},
        {18, "Duplicate Contact"},
        {19, nullptr},
        {20, "Duplicate Folder"},
        {43, "Invalid or missing login credentials"},
        {46, "Server doesn't support this client version"},
        {47, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const char* text = ErrorCodeText(c.error);
        if (c.text == nullptr)
            EXPECT_EQ(text, nullptr);
        else
            EXPECT_STREQ(text, c.text);
    }
}

TEST(ProviderMappings, PresenceAndAvailability)
{
    const QPPresenceState fromEngine[] = {QPPrsUnknown, QPPrsOffline, QPPrsAvailable, QPPrsBusy,
                                          QPPrsAway,    QPPrsIdle,    QPPrsUnknown};
    for (uint32_t n = 0; n < std::size(fromEngine); ++n) EXPECT_EQ(PresenceFromEngineStatus(n), fromEngine[n]) << n;

    const struct {
        QPPresenceState state;
        uint32_t status;
        bool text, reply;
    } cases[] = {
        {QPPrsAvailable, 2, true, false}, {QPPrsBusy, 3, true, true},     {QPPrsAway, 4, true, true},
        {QPPrsOffline, 1, false, false},  {QPPrsIdle, 5, false, false},   {QPPrsUnknown, 0, false, false},
        {QPPrsBlocked, 0, false, false},  {QPPrsInvalid, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const AvailabilityRequest r = AvailabilityForPresence(c.state);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.withStatusText, c.text);
        EXPECT_EQ(r.withAutoReply, c.reply);
    }
}

TEST(ProviderMappings, EventTimes)
{
    // Times negative as signed 32-bit numbers go out as 0 rather than through the conversion.
    EXPECT_EQ(OleDateFromEngineTime(0x80000000u), 0.0);
    EXPECT_EQ(OleDateFromEngineTime(0xFFFFFFFFu), 0.0);
    // Whole seconds in local time: one day apart is 1.0 apart.
    const DATE a = OleDateFromEngineTime(1700000000u);
    const DATE b = OleDateFromEngineTime(1700000000u + 86400u);
    EXPECT_GT(a, 45000.0);  // after 2023
    EXPECT_NEAR(b - a, 1.0, 1e-6);
}

TEST(SavedPassword, RoundTripsForTheSameLogonNameOnly)
{
    const struct {
        const wchar_t* password;
    } cases[] = {{L"secret7"}, {L""}, {L"p\u00e4ss w\u00f6rd \u20ac with a longer tail of characters"}};
    for (const auto& c : cases) {
        auto text = SavedPasswordEncrypt(L"alice", c.password);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->find(c.password[0] ? c.password : L"\x1"), std::wstring::npos);  // not in the clear
        EXPECT_EQ(SavedPasswordDecrypt(L"alice", text->c_str()).value_or(L"?"), c.password);
        EXPECT_FALSE(SavedPasswordDecrypt(L"bob", text->c_str()).has_value());
        // A line break inside the stored text is skipped.
        std::wstring broken = *text;
        broken.insert(broken.size() / 2, L"\r\n");
        EXPECT_EQ(SavedPasswordDecrypt(L"alice", broken.c_str()).value_or(L"?"), c.password);
    }
    EXPECT_FALSE(SavedPasswordEncrypt(L"alice", nullptr).has_value());
    EXPECT_FALSE(SavedPasswordDecrypt(L"alice", nullptr).has_value());
    EXPECT_FALSE(SavedPasswordDecrypt(L"alice", L"not base64 at all!").has_value());
    EXPECT_FALSE(SavedPasswordDecrypt(L"alice", L"QUJDREVGR0g=").has_value());  // base64, but not ours
}

// The control's plain text ends with its closing paragraph mark and writes breaks as CR LF: the text
// as it went in.
std::wstring WithoutParagraphMarks(std::wstring text)
{
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, L"\r\n") == 0) text.resize(text.size() - 2);
    for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 1)) text.erase(at + 1, 1);
    return text;
}

TEST(ProviderRichText, PlainTextSurvivesRtfAndBack)
{
    const wchar_t* cases[] = {L"Hello", L"two\rlines", L"braces {and} back\\slash", L"caf\u00e9"};
    for (const wchar_t* text : cases) {
        SCOPED_TRACE(testing::Message() << wcslen(text));
        const std::wstring rtf = PlainTextToRtf(text);
        EXPECT_EQ(rtf.rfind(L"{\\rtf", 0), 0u);
        EXPECT_EQ(WithoutParagraphMarks(RtfToPlainText(rtf)), text);
    }
    EXPECT_EQ(WithoutParagraphMarks(RtfToPlainText(L"{\\rtf1 {\\b bold} plain}")), L"bold plain");
    // A body that is no RTF (from a client without rich text) is the plain text already.
    EXPECT_EQ(RtfToPlainText(L"hello from linux {not rtf}"), L"hello from linux {not rtf}");
}

// Without a display the conversions are made by code: what they write reads back through the control as
// the text (other Windows clients show it), and they read what the control writes.
TEST(ProviderRichText, CodeConversionsAgreeWithTheControl)
{
    const struct {
        const wchar_t* text;
        const wchar_t* readByControl;  // without its closing paragraph mark, breaks as CR
        const wchar_t* readByCode;
    } cases[] = {
        {L"Hello", L"Hello", L"Hello"},
        {L"braces {and} back\\slash", L"braces {and} back\\slash", L"braces {and} back\\slash"},
        {L"caf\u00e9 \u20ac \u043f\u0440\u0438", L"caf\u00e9 \u20ac \u043f\u0440\u0438",
         L"caf\u00e9 \u20ac \u043f\u0440\u0438"},
        {L"tab\there", L"tab\there", L"tab\there"},
        {L"two\r\nlines", L"two\rlines", L"two\r\nlines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << wcslen(c.text));
        const std::wstring byCode = PlainTextToRtfByCode(c.text);
        EXPECT_EQ(byCode.rfind(L"{\\rtf", 0), 0u);
        EXPECT_EQ(WithoutParagraphMarks(RtfToPlainText(byCode)), c.readByControl);
        EXPECT_EQ(RtfToPlainTextByCode(PlainTextToRtf(c.text)), c.readByCode);
    }
}

class ProviderEventsTest : public testing::Test {
  protected:
    void SetUp() override
    {
        provider_ = ComPtr<ComProvider>::Adopt(ComProvider::Create());
        user_ = ComPtr<ComUser>::Adopt(ComUser::Create(provider_.Get(), false));
        sink_ = ComPtr<EventSink>::Adopt(EventSink::Create());
        qpcptest::Advise(provider_->Unknown(), sink_->Unknown());
    }
    int32_t Raise(uint32_t type) { return ProviderEngineCallback(nullptr, type, reinterpret_cast<uintptr_t>(user_.Get())); }

    ComPtr<ComProvider> provider_;
    ComPtr<ComUser> user_;
    ComPtr<EventSink> sink_;
};

// Without an event handle the events that carry parts fail in the engine's first accessor: the event
// is dropped with that code. (The conversation tests raise real events of each kind.)
TEST_F(ProviderEventsTest, EachEngineEventFiresItsMemberOrEndsAtItsFirstPart)
{
    constexpr int32_t kNoEvent = 0xD101;
    const struct {
        uint32_t type;
        int32_t result;
        DISPID id;  // 0: no sink hears of it
        std::vector<VARTYPE> types;
    } cases[] = {
        {101, 0, 0, {}},         {102, kNoEvent, 0, {}}, {103, kNoEvent, 0, {}}, {104, 0, 0, {}},
        {105, kNoEvent, 0, {}},  {106, kNoEvent, 0, {}}, {107, kNoEvent, 0, {}}, {108, kNoEvent, 0, {}},
        {109, kNoEvent, 0, {}},  {110, 0, 0, {}},        {111, 0, 0, {}},        {112, kNoEvent, 0, {}},
        {113, kNoEvent, 0, {}},  {114, 0, 1, {VT_I4, VT_UNKNOWN}},               {116, 0, 0, {}},
        {117, kNoEvent, 0, {}},  {118, kNoEvent, 0, {}}, {119, kNoEvent, 0, {}}, {121, kNoEvent, 0, {}},
        {999, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const size_t before = sink_->Calls().size();
        EXPECT_EQ(Raise(c.type), c.result);
        const auto calls = sink_->Calls();
        if (c.id == 0) {
            EXPECT_EQ(calls.size(), before);
            continue;
        }
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().id, c.id);
        EXPECT_EQ(calls.back().types, c.types);
    }
    // Logged in elsewhere: the user first, then the reason QPDiscStation (rgvarg[0]).
    Raise(114);
    EXPECT_EQ(sink_->Calls().back().numbers, std::vector<long>{QPDiscStation});
    EXPECT_EQ(sink_->Calls().back().nulls, std::vector<bool>{false});
}

TEST_F(ProviderEventsTest, ConnectionLossMarksTheProviderAndTellsTheSinks)
{
    EXPECT_FALSE(provider_->ConnectionLost());
    EXPECT_EQ(Raise(115), 0);
    EXPECT_TRUE(provider_->ConnectionLost());
    ASSERT_EQ(sink_->Calls().size(), 1u);
    EXPECT_EQ(sink_->Calls()[0].id, 1);
    EXPECT_EQ(sink_->Calls()[0].numbers, std::vector<long>{QPDiscUnknown});
    // A logged-out user's events reach nobody.
    user_->Logout();
    EXPECT_FALSE(provider_->ConnectionLost());
    Raise(114);
    EXPECT_EQ(sink_->Calls().size(), 1u);
}

TEST_F(ProviderEventsTest, OnlyAnExplicitZeroCancelsTheWait)
{
    const struct {
        VARTYPE vt;
        long value;
        int32_t result;
    } cases[] = {{VT_EMPTY, 0, 0}, {VT_I4, 1, 0}, {VT_I4, 0, -1}, {VT_BOOL, 0, -1}, {VT_BOOL, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vt << " " << c.value);
        VariantInit(&sink_->answer);
        sink_->answer.vt = c.vt;
        if (c.vt == VT_I4) sink_->answer.lVal = c.value;
        if (c.vt == VT_BOOL) sink_->answer.boolVal = static_cast<VARIANT_BOOL>(c.value);
        EXPECT_EQ(Raise(120), c.result);
    }
}

TEST(ProviderEventsNoSink, TheWaitGoesOn)
{
    auto provider = ComPtr<ComProvider>::Adopt(ComProvider::Create());
    auto user = ComPtr<ComUser>::Adopt(ComUser::Create(provider.Get(), false));
    EXPECT_EQ(ProviderEngineCallback(nullptr, 120, reinterpret_cast<uintptr_t>(user.Get())), 0);
}

TEST(ProviderLifetime, UserOutlivesTheCallersProvider)
{
    ComPtr<IQPIMProvider> provider;
    provider = ComPtr<IQPIMProvider>::Adopt(ComProvider::Create());
    auto* user = ComUser::Create(static_cast<ComProvider*>(provider.Get()), false);
    ASSERT_NE(user, nullptr);
    provider.Reset();  // the caller lets the provider go first
    ComPtr<IQPIMProvider> back;
    EXPECT_EQ(user->GetProvider(back.Out()), S_OK);
    long version[3] = {};
    EXPECT_EQ(back->GetVersion(&version[0], &version[1], &version[2]), S_OK);
    EXPECT_EQ(version[0] * 100 + version[1] * 10 + version[2], 105);
    back.Reset();
    EXPECT_EQ(user->Subscribe(), 1244);
    EXPECT_EQ(ProviderEngineCallback(nullptr, 115, reinterpret_cast<uintptr_t>(user)), 0);
    user->Release();
}

}  // namespace
}  // namespace qpcp
