// The rules of the contact, folder, search and settings objects without a server: the contact presence
// mapping, the folder's expanded bit, the search operators, the "CustomCreated" text, the search wait's
// answers (finished, failed, engine failure, a stop from another thread, the wait limit), and the library
// knowing its own contact and folder objects among the pointers it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "client/win32/IMProvider/contact.h"
#include "client/win32/IMProvider/contact_link.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/folder.h"
#include "client/win32/IMProvider/handle_object.h"
#include "client/win32/IMProvider/user_search.h"
#include "client/win32/IMProvider/user_settings.h"
#include "client/win32/IMProvider/tests/event_sink.h"

namespace qpcp {
namespace {

using namespace std::chrono_literals;
using qpcom::ComPtr;

// The index in the table is the status number. 0 and 7 sit just outside the known range 1 to 6 and
// must give unknown, as must the far value 0xFFFF.
TEST(ContactRules, EngineStatusMapsToPresence)
{
    const QPPresenceState expected[] = {QPPrsUnknown, QPPrsOffline, QPPrsAvailable, QPPrsBusy,
                                        QPPrsAway,    QPPrsIdle,    QPPrsInvalid,   QPPrsUnknown};
    for (uint32_t n = 0; n < std::size(expected); ++n) EXPECT_EQ(PresenceFromContactStatus(n), expected[n]) << n;
    EXPECT_EQ(PresenceFromContactStatus(0xFFFF), QPPrsUnknown);
}

// Only bit 0 decides: 0xFFFFFFFE has every other bit set and still reads as expanded, while 3
// reads as collapsed because of its low bit. In the other direction the whole status is written, 0
// or 1.
TEST(FolderRules, BitZeroOfTheStatusMeansCollapsed)
{
    const struct {
        uint32_t status;
        bool expanded;
    } cases[] = {{0, true}, {1, false}, {2, true}, {3, false}, {0xFFFFFFFE, true}};
    for (const auto& c : cases) EXPECT_EQ(ExpandedFromFolderStatus(c.status), c.expanded) << c.status;
    EXPECT_EQ(FolderStatusForExpanded(true), 0u);
    EXPECT_EQ(FolderStatusForExpanded(false), 1u);
}

// The bare numbers 3, 0 and -1 go in through a cast and must give 19, the same answer as
// starts-with, so an odd value from a caller still makes a usable search.
TEST(SearchRules, OperatorsMapToTheEngines)
{
    const struct {
        int op;
        uint8_t engine;
    } cases[] = {{QPSearchStartsWith, 19}, {QPSearchContains, 17}, {QPSearchEquals, 4}, {3, 19}, {0, 19}, {-1, 19}};
    for (const auto& c : cases) EXPECT_EQ(EngineSearchOperator(static_cast<QPSearchOperator>(c.op)), c.engine) << c.op;
}

// The cases turn on the first character: "01" counts as not created because it begins with 0,
// while " 0" begins with a space and counts as created. Empty text is not created.
TEST(SettingsRules, CustomCreatedText)
{
    const struct {
        const wchar_t* text;
        bool created;
    } cases[] = {{L"", false}, {L"0", false}, {L"01", false}, {L"1", true}, {L"yes", true}, {L" 0", true}};
    for (const auto& c : cases) EXPECT_EQ(CustomCreatedFromText(c.text), c.created);
}

// A poll that answers from a script and then repeats its last answer.
struct Script {
    std::vector<SearchPoll> answers;
    size_t next = 0;
    int polls = 0;
    SearchPoll operator()()
    {
        ++polls;
        // The index is held at the last answer, so two answers are given out as 0, 1, 1 and so on.
        // The script must not be empty: size() - 1 would wrap around.
        const SearchPoll p = answers[std::min(next, answers.size() - 1)];
        if (next < answers.size()) ++next;
        return p;
    }
};

// A poll's numbers are the engine's result code, the search state and the user count. State 1
// keeps the wait going, and the last poll of each script is the one that must end it. State 5
// succeeds with 7 users but fails with none, and a nonzero result code fails even in state 1.
// Failures give a count of 0, whatever the polls had reported.
TEST(SearchRules, WaitEndsOnTheEnginesAnswer)
{
    const struct {
        const char* name;
        std::vector<SearchPoll> polls;
        HRESULT hr;
        LONG count;
        long error;  // -1: the last error is not looked at
    } cases[] = {
        {"finished without users", {{0, 1, 0}, {0, 2, 0}}, S_OK, 0, -1},
        {"found users", {{0, 1, 3}, {0, 5, 7}}, S_OK, 7, -1},
        {"stopped here", {{0, 4, 2}}, S_OK, 2, -1},
        {"failed", {{0, 1, 2}, {0, 3, 2}}, E_FAIL, 0, QPErrServerResponse},
        {"state 5 without users", {{0, 5, 0}}, E_FAIL, 0, QPErrServerResponse},
        {"engine failure", {{0, 1, 4}, {0xD121, 1, 4}}, E_FAIL, 0, QPErrSearchNotFound},
        {"transport failure", {{0x8912, 0, 0}}, E_FAIL, 0, QPErrServerResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts false although the wait is about to run: WaitForSearch raises the flag itself and
        // must leave it lowered on every outcome.
        std::atomic<bool> searching{false};
        Script script{c.polls};
        LONG count = -1;
        // Done before each case so that an error left by the one before cannot satisfy the check
        // below.
        TranslateEngineError(0);
        // Passed by reference because a copy would do the counting and leave script.polls at 0.
        EXPECT_EQ(WaitForSearch(searching, std::ref(script), 1ms, 1min, &count), c.hr);
        EXPECT_EQ(count, c.count);
        EXPECT_FALSE(searching.load());
        if (c.error != -1) {
            EXPECT_EQ(LastErrorCode(), c.error);
        }
        // Equal counts show that the wait neither stopped early nor polled again after the
        // deciding answer.
        EXPECT_EQ(script.polls, static_cast<int>(c.polls.size()));
    }
}

// The poll reports state 1 forever and the limit is ten minutes, so only the lowered flag can end
// this wait in reasonable time. Unlike a failure, a stop is S_OK and keeps the 6 users last
// reported.
TEST(SearchRules, StopFromAnotherThreadEndsTheWaitWithTheCountSoFar)
{
    std::atomic<bool> searching{false};
    std::atomic<int> polls{0};
    const auto running = [&] {
        ++polls;
        return SearchPoll{0, 1, 6};
    };
    // Waits for three polls first, so the flag is lowered only after the wait has raised it.
    // Lowered earlier, it would be raised again and the wait would run to its limit.
    std::thread stopper([&] {
        while (polls.load() < 3) std::this_thread::sleep_for(1ms);
        searching.store(false);  // what Stop does before it stops the engine's search
    });
    LONG count = 0;
    EXPECT_EQ(WaitForSearch(searching, running, 5ms, 10min, &count), S_OK);
    stopper.join();
    EXPECT_EQ(count, 6);
    EXPECT_GE(polls.load(), 3);
}

// Running out of time is a failure: the count is 0 although each poll reported 2 users, and the
// last error is the one a transport failure with code 0x8912 leaves.
TEST(SearchRules, WaitGivesUpAtItsLimit)
{
    std::atomic<bool> searching{false};
    int polls = 0;
    const auto running = [&] {
        ++polls;
        return SearchPoll{0, 1, 2};
    };
    LONG count = -1;
    TranslateEngineError(0);
    EXPECT_EQ(WaitForSearch(searching, running, 2ms, 30ms, &count), E_FAIL);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(LastErrorCode(), QPErrServerResponse);
    EXPECT_EQ(LastErrorValue(), 0x8912);
    // A loose lower bound: 30 ms at 2 ms a pause would allow about 15 polls, but sleeps can last
    // much longer on a busy machine.
    EXPECT_GE(polls, 2);
    EXPECT_FALSE(searching.load());
}

// A sink object of the tests: an object of another maker as far as the library is concerned.
TEST(ObjectRules, OnlyTheLibrarysOwnObjectsGiveHandles)
{
    auto stranger = ComPtr<qpcptest::EventSink>::Adopt(qpcptest::EventSink::Create());
    // Null and foreign pointers are answered with a null handle, not an error, so callers have to
    // test the handle.
    EXPECT_EQ(ContactHandleOf(nullptr), nullptr);
    EXPECT_EQ(ContactHandleOf(stranger->Unknown()), nullptr);
    EXPECT_EQ(FolderHandleOf(stranger->Unknown()), nullptr);

    auto contact = ComPtr<ComContact>::Adopt(ComContact::Create(nullptr));
    // This contact has no engine handle, so a null from ContactHandleOf could not tell it from a
    // stranger; OwnObject goes by the object's type instead.
    EXPECT_TRUE(OwnObject<ComContact>(contact->Unknown()));
    EXPECT_EQ(FolderHandleOf(contact->Unknown()), nullptr);
    // The private identity is no interface a caller sees: IUnknown and IQPContact only.
    ComPtr<IQPFolder> folder;
    EXPECT_EQ(contact->QueryInterface(IID_IQPFolder, reinterpret_cast<void**>(folder.Out())), E_NOINTERFACE);

    // Without a handle: the checks made before any engine call.
    QPPresenceState state = QPPrsAvailable;
    EXPECT_EQ(contact->GetAvailability(&state), E_FAIL);
    BSTR text = nullptr;
    EXPECT_EQ(contact->GetIPAddress(&text), E_FAIL);
    EXPECT_EQ(text, nullptr);
    // Not implemented at all, so the answer is E_NOTIMPL rather than the E_FAIL that the missing
    // handle gives above.
    EXPECT_EQ(contact->ApproveContactAdd(1), E_NOTIMPL);
    auto empty = ComPtr<ComFolder>::Adopt(ComFolder::Create(nullptr));
    // Starts at 5 so that the 0 checked below can only have been written by the refused calls. A
    // folder without a handle answers E_ACCESSDENIED, where the contact answered E_FAIL.
    LONG count = 5;
    EXPECT_EQ(empty->GetContactCount(&count), E_ACCESSDENIED);
    EXPECT_EQ(empty->GetFolderCount(&count), E_ACCESSDENIED);
    EXPECT_EQ(count, 0);
    ComPtr<IQPContact> none;
    EXPECT_EQ(empty->GetContact(0, none.Out()), E_ACCESSDENIED);
}

TEST(ObjectRules, SettingsRefuseANullContactAndKeepTheLastError)
{
    auto settings = ComPtr<ComUserSettings>::Adopt(ComUserSettings::Create(nullptr, nullptr));
    // Plants a known error, which translates to QPErrPasswordInvalid. The four refusals must leave
    // it in place: a null contact is reported by the HRESULT alone.
    TranslateEngineError(0xD10C);
    EXPECT_EQ(settings->RemovePrivacyAllowedEntry(nullptr), E_INVALIDARG);
    EXPECT_EQ(settings->CreatePrivacyAllowedEntry(nullptr), E_INVALIDARG);
    EXPECT_EQ(settings->RemovePrivacyDeniedEntry(nullptr), E_INVALIDARG);
    EXPECT_EQ(settings->CreatePrivacyDeniedEntry(nullptr), E_INVALIDARG);
    EXPECT_EQ(LastErrorCode(), QPErrPasswordInvalid);
    ComPtr<IQPContact> entry;
    LONG locked = 7;
    // The arguments are valid here, so the refusal comes from the settings having no session. The
    // null contacts above got E_INVALIDARG on the same object, so the argument is checked first.
    EXPECT_EQ(settings->GetPrivacyAllowedEntry(0, entry.Out(), &locked), E_ACCESSDENIED);
    EXPECT_EQ(settings->GetPrivacyDeniedEntry(0, entry.Out(), &locked), E_ACCESSDENIED);
}

}  // namespace
}  // namespace qpcp
