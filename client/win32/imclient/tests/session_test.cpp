// The client session, the provider event sink and the provider wrappers, against the agent fixture's
// agent with real provider objects: what a sink posts and what it leaves behind, the wrappers' fallbacks
// after a failed call and when a failure is shown, the session's held user and its cached log-in.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/posted_event.h"
#include "client/win32/imclient/provider_event_sink.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;
using qpcom::ComPtr;

// A message-only window that keeps the last message of the WM_QP_* range it received.
struct Receiver {
    static inline UINT message = 0;
    static inline WPARAM wParam = 0;
    static inline LPARAM lParam = 0;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT m, WPARAM w, LPARAM l)
    {
        if (m > WM_USER && m <= WM_USER + 60) {
            message = m;
            wParam = w;
            lParam = l;
            return 0;
        }
        return DefWindowProcW(hwnd, m, w, l);
    }
    Receiver()
    {
        wintest::RegisterHostClass(L"QPSinkReceiver", &Proc);
        hwnd = CreateWindowExW(0, L"QPSinkReceiver", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        message = 0;
        lParam = 0;
    }
    ~Receiver() { DestroyWindow(hwnd); }
    // Dispatches what is waiting; the record that came (the caller owns it).
    std::unique_ptr<qpcl::CPostedEvent> Take()
    {
        wintest::PumpFor(50);
        return qpcl::TakePostedEvent(std::exchange(lParam, 0));
    }
    HWND hwnd;
};

VARIANT Object(IUnknown* object)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = object;
    return v;
}

// Invokes `id` on the sink with `args` in declaration order (the sink reads them last first).
HRESULT Fire(qpcl::CProviderEventSink& sink, DISPID id, std::vector<VARIANT> args, VARIANT* result = nullptr)
{
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return sink.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

class ClientSessionTest : public ProviderTest {};

TEST_F(ClientSessionTest, TheSinkPostsARecordWithReferencesOfItsOwnAndLeavesNoneBehind)
{
    ComPtr<IQPUser> user = LogIn("w190");
    ASSERT_TRUE(user);
    IUnknown* me = user.Get();
    ComPtr<IQPContact> contact = ComPtr<IQPContact>::Adopt(Session().LookupUser(L"w196"));
    ASSERT_TRUE(contact);
    IUnknown* other = contact.Get();
    const ULONG base = References(me);
    const ULONG otherBase = References(other);
    Receiver receiver;
    qpcl::CProviderEventSink sink(receiver.hwnd);

    // PresenceChanged(pUser, pContact): both fields hold the objects with a reference each.
    ASSERT_EQ(Fire(sink, 3, {Object(me), Object(other)}), S_OK);
    EXPECT_EQ(References(me), base + 1);
    EXPECT_EQ(References(other), otherBase + 1);
    auto record = receiver.Take();
    ASSERT_TRUE(record);
    EXPECT_EQ(Receiver::message, qpcl::WM_QP_PRESENCE_CHANGED);
    EXPECT_EQ(static_cast<IUnknown*>(record->user.Get()), me);
    EXPECT_EQ(static_cast<IUnknown*>(record->contact.Get()), other);
    EXPECT_FALSE(record->conference);
    record.reset();
    EXPECT_EQ(References(me), base);
    EXPECT_EQ(References(other), otherBase);

    // UserDisconnected(pUser, reason): the reason is wParam.
    VARIANT reason;
    VariantInit(&reason);
    reason.vt = VT_I4;
    reason.lVal = QPDiscServer;
    ASSERT_EQ(Fire(sink, 1, {Object(me), reason}), S_OK);
    record = receiver.Take();
    ASSERT_TRUE(record);
    EXPECT_EQ(Receiver::message, qpcl::WM_QP_USER_DISCONNECTED);
    EXPECT_EQ(Receiver::wParam, static_cast<WPARAM>(QPDiscServer));
    record.reset();

    // MessageUndeliverable(pContact) carries its one argument only.
    ASSERT_EQ(Fire(sink, 17, {Object(other)}), S_OK);
    record = receiver.Take();
    ASSERT_TRUE(record);
    EXPECT_EQ(Receiver::message, qpcl::WM_QP_UNDELIVERABLE);
    EXPECT_TRUE(record->contact);
    EXPECT_FALSE(record->user);
    EXPECT_FALSE(record->conference);
    EXPECT_FALSE(record->message);
    record.reset();
    EXPECT_EQ(References(other), otherBase);

    // No window: dropped. A window that is gone: the record whose post failed goes at once.
    qpcl::CProviderEventSink unbound(nullptr);
    EXPECT_EQ(Fire(unbound, 4, {Object(me)}), S_OK);
    EXPECT_EQ(References(me), base);
    HWND gone =
        CreateWindowExW(0, L"QPSinkReceiver", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    DestroyWindow(gone);
    qpcl::CProviderEventSink late(gone);
    EXPECT_EQ(Fire(late, 3, {Object(me), Object(other)}), S_OK);
    EXPECT_EQ(References(me), base);
    EXPECT_EQ(References(other), otherBase);

    // Members outside the interface are refused.
    for (DISPID id : {0, 18, 100, -1}) EXPECT_EQ(Fire(sink, id, {}), DISP_E_MEMBERNOTFOUND) << id;
}

TEST_F(ClientSessionTest, ServerConnectedIsAnsweredFromTheCancelFlag)
{
    qpcl::CProviderEventSink sink(nullptr);
    for (bool cancel : {false, true}) {
        qpcl::State().loginCancel = cancel;
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(Fire(sink, 15, {}, &result), S_OK);
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, cancel ? 0 : 1);
    }
    qpcl::State().loginCancel = false;
}

// Watches for the provider error box while a call runs on this thread: the box's text, or empty.
class BoxWatch {
  public:
    BoxWatch()
        : thread_([this] {
              while (!stop_) {
                  HWND found = nullptr;
                  while ((found = FindWindowExW(nullptr, found, L"#32770", L"Varden Quillpost")) != nullptr) {
                      DWORD pid = 0;
                      GetWindowThreadProcessId(found, &pid);
                      if (pid != GetCurrentProcessId()) continue;
                      text_ = WindowText(GetDlgItem(found, 0xFFFF));
                      PostMessageW(found, WM_COMMAND, IDOK, 0);
                      return;
                  }
                  Sleep(10);
              }
          })
    {
    }
    std::wstring Stop()
    {
        stop_ = true;
        thread_.join();
        return text_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::wstring text_;
    std::thread thread_;
};

TEST_F(ClientSessionTest, WrappersAnswerTheirFallbacksAndReportOnlyWhileAUserIsLoggedIn)
{
    // A user whose session has ended: every engine call on it fails.
    ComPtr<IQPUser> ended = LogIn("w191");
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->Logout(), S_OK);
    Session().ReleaseUser();
    IQPUser* u = ended.Get();

    struct Fallback {
        const char* name;
        std::function<long()> call;
        long expected;
    };
    const Fallback fallbacks[] = {
        {"GetConferenceCount", [&] { return qpcl::wrap::GetConferenceCount(u); }, 0},
        {"CanSearch", [&] { return qpcl::wrap::CanSearch(u); }, 1},
        {"IsSecure", [&] { return qpcl::wrap::IsSecure(u); }, 0},
        {"CanModifyPassword", [&] { return qpcl::wrap::CanModifyPassword(u); }, 0},
        {"GetServerKeepAlive", [&] { return qpcl::wrap::GetServerKeepAlive(u); }, 0},
        {"GetUserSettings", [&] { return static_cast<long>(qpcl::wrap::GetUserSettings(u) != nullptr); }, 0},
        {"GetRootFolder",
         [&] {
             IQPFolder* folder = reinterpret_cast<IQPFolder*>(1);
             const HRESULT hr = qpcl::wrap::GetRootFolder(u, &folder);
             return static_cast<long>(FAILED(hr) && folder == nullptr);
         },
         1},
        {"LookupUser",
         [&] {
             IQPContact* contact = reinterpret_cast<IQPContact*>(1);
             qpcl::wrap::LookupUser(u, L"w192", &contact);
             return static_cast<long>(contact == nullptr);
         },
         1},
        {"GetContactListLimits",
         [&] {
             long total = 7, most = 7;
             qpcl::wrap::GetContactListLimits(u, &total, &most);
             return total + most;
         },
         0},
    };
    // Nobody logged in: no failure is shown.
    for (const Fallback& f : fallbacks) {
        SCOPED_TRACE(f.name);
        BoxWatch watch;
        EXPECT_EQ(f.call(), f.expected);
        EXPECT_EQ(watch.Stop(), L"");
    }

    // While a user is logged in, a reported failure shows the provider's error; a silent one does not.
    ComPtr<IQPUser> live = LogIn("w193");
    ASSERT_TRUE(live);
    {
        BoxWatch watch;
        EXPECT_EQ(qpcl::wrap::GetConferenceCount(u), 0);  // silent
        EXPECT_EQ(watch.Stop(), L"");
    }
    {
        BoxWatch watch;
        IQPFolder* folder = nullptr;
        EXPECT_TRUE(FAILED(qpcl::wrap::GetRootFolder(u, &folder)));  // reported
        EXPECT_NE(watch.Stop(), L"");
    }
    EXPECT_EQ(live->Logout(), S_OK);
}

TEST_F(ClientSessionTest, TheSessionHoldsOneReferenceOfItsUserAndForgetsThePasswordOnRequest)
{
    ComPtr<IQPUser> user = LogIn("w194");
    ASSERT_TRUE(user);
    EXPECT_EQ(Session().GetUser(), user.Get());
    const ULONG held = References(user.Get());
    Session().HoldUser(user.Get());  // the same object again: no second reference
    EXPECT_EQ(References(user.Get()), held);

    // A directory user is found through the logged-in user; after the user is dropped, nothing is asked.
    ComPtr<IQPContact> other;
    other = ComPtr<IQPContact>::Adopt(Session().LookupUser(L"w195"));
    EXPECT_TRUE(other);
    other.Reset();
    Session().ReleaseUser();
    EXPECT_EQ(Session().GetUser(), nullptr);
    EXPECT_EQ(Session().LookupUser(L"w195"), nullptr);
    EXPECT_EQ(References(user.Get()), held - 1);

    // The cached log-in keeps the record with its password; forgetting it clears the flag and the password:
    // an automatic log-in then has nothing to log in with.
    qpcl::CLoginRecord record = RecordOf("w194");
    record.savePassword = 1;
    ASSERT_TRUE(Session().UpdateCachedLogin(record, PasswordOf("w194").c_str()));
    EXPECT_EQ(Session().GetCachedLogin(true).userId, record.userId);
    EXPECT_EQ(Session().GetSavePassword(), 1);
    Session().ForgetPassword();
    EXPECT_EQ(Session().GetCachedLogin(true).savePassword, 0);
    EXPECT_EQ(Session().GetCachedLogin(false).serverPort, record.serverPort);
    ComPtr<IQPUser> again;
    EXPECT_TRUE(FAILED(Session().AutoLogin(again.Out())));
    EXPECT_FALSE(again);
    EXPECT_EQ(user->Logout(), S_OK);
}

}  // namespace
