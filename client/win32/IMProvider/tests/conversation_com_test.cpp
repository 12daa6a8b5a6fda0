// A conversation held through QPCP32 alone under Wine: a COM user of the provider and users of the engine
// itself (in this process) talk through the agent of the agent fixture, in the engine's memory-test mode:
// conferences, messages in RTF and plain text, typing, a file offer and an invitation, with the provider's
// events on a sink; the provider's engine stop then finds no handle left over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client/win32/IMProvider/tests/contact_test_text.h"
#include "client/win32/IMProvider/tests/event_sink.h"
#include "client/win32/IMProvider/tests/provider_fixture.h"

namespace {

using namespace qpcptest;
using namespace std::chrono_literals;

// The rich-edit control ends a converted text with a paragraph mark; the comparisons leave it out.
std::wstring Trimmed(const wchar_t* text)
{
    std::wstring s(text ? text : L"");
    while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n')) s.pop_back();
    return s;
}

// What an engine session's callback saw of one event: its type, a message's text, and the message's
// (else the event's) conference with a use of the test's.
struct EngineEvent {
    uint32_t type = 0;
    std::wstring text;
    QPConferenceHandle conference = nullptr;
};

// A user logged in through the engine directly (texts are UTF-16: the provider set the encoding), with
// the events its callback saw.
class EngineSession {
  public:
    EngineSession() = default;
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;
    ~EngineSession() { Logout(); }

    bool Login(const FixtureUser& u, uint16_t port)
    {
        const QPResultCode rc = QPLogin(Wide(u.name).c_str(), Wide(u.password).c_str(), nullptr, L"127.0.0.1", port,
                                        &EngineSession::Callback, reinterpret_cast<uintptr_t>(this), &user_);
        return rc == 0 && QPSetUserStatus(user_, 2, nullptr, nullptr) == 0;
    }
    void Logout()
    {
        {
            std::lock_guard guard(lock_);
            for (EngineEvent& e : seen_) QPReleaseConference(&e.conference);
            seen_.clear();
        }
        if (user_) QPLogout(&user_);
    }
    QPUserHandle Handle() const { return user_; }
    // The first event of `type` not taken yet (its conference use passes to the caller); type 0 when
    // none came within 30 s.
    EngineEvent Take(uint32_t type)
    {
        std::unique_lock guard(lock_);
        EngineEvent found;
        arrived_.wait_for(guard, 30s, [&] {
            const auto it = std::find_if(seen_.begin(), seen_.end(), [&](const EngineEvent& e) { return e.type == type; });
            if (it == seen_.end()) return false;
            found = *it;
            seen_.erase(it);
            return true;
        });
        return found;
    }

  private:
    static int32_t Callback(QPEventHandle event, uint32_t type, uintptr_t context)
    {
        auto* self = reinterpret_cast<EngineSession*>(context);
        EngineEvent e;
        e.type = type;
        QPMessageHandle message = nullptr;
        if (QPGetEventMessage(event, &message) == 0 && message != nullptr) {
            wchar_t text[5000] = {};
            if (QPGetMessageText(message, text, 5000) == 0) e.text = text;
            QPGetMessageConference(message, &e.conference);
            QPReleaseMessage(&message);
        }
        if (e.conference == nullptr) QPGetEventConference(event, &e.conference);
        std::lock_guard guard(self->lock_);
        self->seen_.push_back(e);
        self->arrived_.notify_all();
        return 0;
    }

    QPUserHandle user_ = nullptr;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<EngineEvent> seen_;
};

// An object an event call carried, as the interface the test reads it through.
template <class T>
ComPtr<T> As(const Call& call, size_t index)
{
    ComPtr<T> result;
    if (index < call.objects.size() && call.objects[index]) {
        EXPECT_EQ(call.objects[index]->QueryInterface(__uuidof(T), reinterpret_cast<void**>(result.Out())), S_OK);
    }
    return result;
}

// A contact's user ID: the agent names the other users by DN, which the engine gives when it knows no
// login ID for them.
std::wstring UserIdOf(IQPContact* contact)
{
    Bstr id;
    if (contact == nullptr || FAILED(contact->GetUserID(id.Out()))) return L"<none>";
    return id.Text();
}

DATE Now()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    DATE date = 0;
    SystemTimeToVariantTime(&now, &date);
    return date;
}

class ConversationTest : public ProviderComTest {
  protected:
    // The sink's ParticipantJoined call (6) for the fixture user `name`, skipping those of others; id 0
    // when none came.
    Call Joined(EventSink* sink, const char* name)
    {
        Call joined;
        do {
            joined = sink->Take(6);
        } while (joined.id == 6 && UserIdOf(As<IQPContact>(joined, 0).Get()) != Wide(Dn(name)));
        return joined;
    }

    // Sends `rtf` with its plain form from an engine session into `conference`.
    static QPResultCode EngineSend(QPConferenceHandle conference, const wchar_t* rtf, const wchar_t* plain)
    {
        QPMessageHandle message = nullptr;
        if (const QPResultCode rc = QPCreateMessage(conference, &message)) return rc;
        QPResultCode rc = QPSetMessageTextAndType(message, rtf, plain, 0);
        if (rc == 0) rc = QPSendMessage(message);
        QPReleaseMessage(&message);
        return rc;
    }
};

TEST_F(ConversationTest, ComUserConversesWithEngineSessions)
{
    StartWithAgents();
    // The engine user who offers the file must be allowed to.
    Modify("w134", "vqpFileTransfer", "1");
    auto sink = ComPtr<EventSink>::Adopt(EventSink::Create());
    sink->keepObjects = true;
    Advise(provider_.Get(), sink->Unknown());
    const uint16_t port = fixture_.Port("tls");
    QPLoginStruct login = LoginFor("w133", port, 0);
    ComPtr<IQPUser> user;
    ASSERT_EQ(provider_->Login(&login, Password("w133").Get(), user.Out()), S_OK);
    ASSERT_EQ(user->SetAvailability(QPPrsAvailable, nullptr, nullptr), S_OK);
    EngineSession bob, carol;
    ASSERT_TRUE(bob.Login(fixture_.User("w134"), port));
    ASSERT_TRUE(carol.Login(fixture_.User("w135"), port));

    ComPtr<IQPConference> talk;
    ASSERT_EQ(user->CreateConference(talk.Out()), S_OK);
    // Removing a participant and closing are not supported, and say so; the name is always empty.
    EXPECT_EQ(talk->RemoveParticipant(Bstr(L"w134").Get()), E_NOTIMPL);
    EXPECT_EQ(LastError(), QPErrNotSupported);
    EXPECT_EQ(talk->Close(), E_NOTIMPL);
    EXPECT_EQ(LastError(), QPErrNotSupported);
    Bstr name;
    EXPECT_EQ(talk->GetName(name.Out()), S_OK);
    EXPECT_NE(name.Get(), nullptr);
    EXPECT_EQ(name.Length(), 0u);
    EXPECT_EQ(LastError(), QPErrNone);

    ASSERT_EQ(talk->AddParticipant(Bstr(L"w134").Get()), S_OK);
    LONG count = 0;
    EXPECT_EQ(talk->GetParticipantCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    LONG known = 9;
    EXPECT_EQ(talk->IsConference(&known), S_OK);
    EXPECT_EQ(known, 0);

    // A message set as plain text holds its RTF form; its own interface only.
    ComPtr<IQPSendInstantMessage> message;
    ASSERT_EQ(talk->CreateMessage(message.Out()), S_OK);
    ComPtr<IQPInstantMessage> base;
    EXPECT_EQ(message->QueryInterface(IID_IQPInstantMessage, reinterpret_cast<void**>(base.Out())), E_NOINTERFACE);
    EXPECT_EQ(message->SetText(static_cast<QPTextFormat>(2), Bstr(L"x").Get()), 87);
    ASSERT_EQ(message->SetText(QPFmtPlain, Bstr(L"hello engine").Get()), S_OK);
    Bstr rtf, plain;
    ASSERT_EQ(message->GetText(QPFmtRTF, rtf.Out()), S_OK);
    const std::wstring sentRtf = rtf.Text();
    EXPECT_EQ(sentRtf.rfind(L"{\\rtf", 0), 0u) << std::string(sentRtf.begin(), sentRtf.end());
    ASSERT_EQ(message->GetText(QPFmtPlain, plain.Out()), S_OK);
    EXPECT_EQ(Trimmed(plain.Text()), L"hello engine");
    BSTR untouched = plain.Get();
    EXPECT_EQ(message->GetText(static_cast<QPTextFormat>(2), &untouched), 87);
    EXPECT_EQ(untouched, plain.Get());
    ASSERT_EQ(message->Send(), S_OK);
    EXPECT_EQ(talk->IsConference(&known), S_OK);
    EXPECT_EQ(known, 1);

    EngineEvent got = bob.Take(108);
    ASSERT_EQ(got.type, 108u);
    EXPECT_EQ(got.text, sentRtf);
    ASSERT_NE(got.conference, nullptr);

    // The answer arrives as MessageReceived (user, conference, message; last first in the call).
    const DATE before = Now();
    ASSERT_EQ(EngineSend(got.conference, L"{\\rtf1\\ansi hello com\\par}", L"hello com"), 0u);
    const Call received = sink->Take(2);
    ASSERT_EQ(received.id, 2);
    ASSERT_EQ(received.objects.size(), 3u);
    const auto in = As<IQPReceiveInstantMessage>(received, 0);
    ASSERT_TRUE(in);
    Bstr senderId, senderName, text;
    EXPECT_EQ(in->GetSenderID(senderId.Out()), S_OK);
    EXPECT_EQ(std::wstring(senderId.Text()), Wide(Dn("w134")));
    EXPECT_EQ(in->GetSenderName(senderName.Out()), S_OK);
    EXPECT_FALSE(senderName.Empty());
    DATE when = 0;
    EXPECT_EQ(in->GetDateTime(&when), S_OK);
    EXPECT_NEAR(when, before, 2.0 / (24 * 60));
    EXPECT_EQ(in->GetText(QPFmtPlain, text.Out()), S_OK);
    EXPECT_EQ(Trimmed(text.Text()), L"hello com");
    ComPtr<IQPContact> sender;
    EXPECT_EQ(in->GetSender(sender.Out()), S_OK);
    EXPECT_EQ(UserIdOf(sender.Get()), Wide(Dn("w134")));
    const auto theirs = As<IQPConference>(received, 1);
    LONG equal = 0;
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->ConferenceIsEqual(talk.Get(), &equal), S_OK);
    EXPECT_EQ(equal, 1);
    ComPtr<IQPConference> ofMessage;
    EXPECT_EQ(in->GetConference(ofMessage.Out()), S_OK);
    ASSERT_TRUE(ofMessage);
    EXPECT_EQ(ofMessage->ConferenceIsEqual(talk.Get(), &equal), S_OK);
    EXPECT_EQ(equal, 1);
    EXPECT_EQ(talk->ConferenceIsEqual(nullptr, &equal), S_OK);
    EXPECT_EQ(equal, 0);

    // Typing both ways.
    EXPECT_EQ(talk->SendTyping(1), S_OK);
    EngineEvent typing = bob.Take(112);
    EXPECT_EQ(typing.type, 112u);
    QPReleaseConference(&typing.conference);
    ASSERT_EQ(QPSendTyping(got.conference, 1), 0u);
    const Call started = sink->Take(9);
    ASSERT_EQ(started.id, 9);
    ASSERT_EQ(started.objects.size(), 2u);
    EXPECT_EQ(UserIdOf(As<IQPContact>(started, 0).Get()), Wide(Dn("w134")));
    const auto typedIn = As<IQPConference>(started, 1);
    ASSERT_TRUE(typedIn);
    EXPECT_EQ(typedIn->ConferenceIsEqual(talk.Get(), &equal), S_OK);
    EXPECT_EQ(equal, 1);

    // A file offer from bob arrives with its name and size (the user, conference, file and time).
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"qpcp-offer-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    std::ofstream(std::filesystem::path(path), std::ios::binary) << std::string(1234, 'f');
    QPFileHandle offer = nullptr;
    ASSERT_EQ(QPCreateFile(got.conference, &offer), 0u);
    ASSERT_EQ(QPSetFilename(offer, path.c_str()), 0u);
    ASSERT_EQ(QPSendFile(offer), 0u);
    QPReleaseFile(&offer);
    DeleteFileW(path.c_str());
    const Call offered = sink->Take(11);
    ASSERT_EQ(offered.id, 11);
    ASSERT_EQ(offered.objects.size(), 3u);
    ASSERT_EQ(offered.times.size(), 1u);
    EXPECT_NEAR(offered.times[0], before, 2.0 / (24 * 60));
    const auto file = As<IQPFileTransfer>(offered, 0);
    ASSERT_TRUE(file);
    Bstr fileName, fileSender;
    EXPECT_EQ(file->GetName(fileName.Out()), S_OK);
    EXPECT_EQ(std::wstring(fileName.Text()), path);
    LONG size = 0;
    EXPECT_EQ(file->GetSize(&size), S_OK);
    EXPECT_EQ(size, 1234);
    EXPECT_EQ(file->GetSenderID(fileSender.Out()), S_OK);
    EXPECT_EQ(std::wstring(fileSender.Text()), Wide(Dn("w134")));
    LONG sendLimit = -1, receiveLimit = -1;
    EXPECT_EQ(file->GetSizeLimits(&sendLimit, &receiveLimit), S_OK);
    EXPECT_EQ(sendLimit, 0);
    ComPtr<IQPConference> ofFile;
    EXPECT_EQ(file->GetConference(ofFile.Out()), S_OK);
    ASSERT_TRUE(ofFile);
    EXPECT_EQ(ofFile->ConferenceIsEqual(talk.Get(), &equal), S_OK);
    EXPECT_EQ(equal, 1);
    // The COM user may not offer files.
    ComPtr<IQPFileTransfer> mine;
    EXPECT_EQ(talk->CreateFile(mine.Out()), E_FAIL);
    EXPECT_EQ(mine.Get(), nullptr);
    EXPECT_EQ(LastError(), QPErrAdminLocked);

    // A third person is invited: invitees come first in the list, then the participants.
    ASSERT_EQ(talk->AddParticipant(Bstr(L"w135").Get()), S_OK);
    EngineEvent invitation = carol.Take(117);
    ASSERT_EQ(invitation.type, 117u);
    ASSERT_NE(invitation.conference, nullptr);
    LONG listed = 0;
    ASSERT_EQ(talk->GetInviteeList(&listed), S_OK);
    EXPECT_EQ(listed, 3);
    const struct {
        LONG index;
        const char* user;
        LONG invitee;
    } order[] = {{0, "w135", 1}, {1, "w133", 0}, {2, "w134", 0}};
    for (const auto& o : order) {
        SCOPED_TRACE(o.index);
        ComPtr<IQPContact> contact;
        LONG invitee = 9;
        ASSERT_EQ(talk->GetInvitee(o.index, contact.Out(), &invitee), S_OK);
        EXPECT_EQ(UserIdOf(contact.Get()), Wide(Dn(o.user)));
        EXPECT_EQ(invitee, o.invitee);
    }
    ComPtr<IQPContact> none;
    LONG invitee = 9;
    EXPECT_EQ(talk->GetInvitee(3, none.Out(), &invitee), E_FAIL);
    EXPECT_EQ(talk->ReleaseInviteeList(), S_OK);
    EXPECT_EQ(talk->GetInvitee(0, none.Out(), &invitee), E_FAIL);
    EXPECT_EQ(none.Get(), nullptr);

    // Carol joins: the three talk, a message of the COM user reaches both others and carol's answer
    // arrives with her as the sender.
    ASSERT_EQ(QPJoinConference(invitation.conference), 0u);
    ASSERT_EQ(Joined(sink.Get(), "w135").id, 6);
    EXPECT_EQ(talk->GetParticipantCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    ComPtr<IQPSendInstantMessage> toBoth;
    ASSERT_EQ(talk->CreateMessage(toBoth.Out()), S_OK);
    ASSERT_EQ(toBoth->SetText(QPFmtRTF, Bstr(L"{\\rtf1\\ansi to you both\\par}").Get()), S_OK);
    ASSERT_EQ(toBoth->Send(), S_OK);
    for (EngineSession* other : {&bob, &carol}) {
        EngineEvent heard = other->Take(108);
        EXPECT_EQ(heard.type, 108u);
        EXPECT_NE(heard.text.find(L"to you both"), std::wstring::npos);
        QPReleaseConference(&heard.conference);
    }
    ASSERT_EQ(EngineSend(invitation.conference, L"{\\rtf1\\ansi carol here\\par}", L"carol here"), 0u);
    const Call fromCarol = sink->Take(2);
    ASSERT_EQ(fromCarol.id, 2);
    const auto carolSaid = As<IQPReceiveInstantMessage>(fromCarol, 0);
    ASSERT_TRUE(carolSaid);
    Bstr carolId, carolText;
    EXPECT_EQ(carolSaid->GetSenderID(carolId.Out()), S_OK);
    EXPECT_EQ(std::wstring(carolId.Text()), Wide(Dn("w135")));
    EXPECT_EQ(carolSaid->GetText(QPFmtPlain, carolText.Out()), S_OK);
    EXPECT_EQ(Trimmed(carolText.Text()), L"carol here");

    // Leaving gives the conference back: the object holds none afterwards.
    EXPECT_EQ(talk->Leave(), S_OK);
    EXPECT_EQ(talk->GetParticipantCount(&count), E_FAIL);

    // After the logout no event reaches the sink: what it kept goes, and with the last objects the
    // provider, whose engine stop then finds no handle left over.
    QPReleaseConference(&got.conference);
    QPReleaseConference(&invitation.conference);
    bob.Logout();
    carol.Logout();
    EXPECT_EQ(user->Logout(), S_OK);
    sink->Forget();
    Free(login);
}

TEST_F(ConversationTest, ComUserJoinsDeclinesAndAddsContacts)
{
    StartWithAgents();
    auto sink = ComPtr<EventSink>::Adopt(EventSink::Create());
    sink->keepObjects = true;
    Advise(provider_.Get(), sink->Unknown());
    const uint16_t port = fixture_.Port("tls");
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginUser("w144", &user), S_OK);
    ASSERT_EQ(user->SetAvailability(QPPrsAvailable, nullptr, nullptr), S_OK);
    EngineSession bob, carol;
    ASSERT_TRUE(bob.Login(fixture_.User("w145"), port));
    ASSERT_TRUE(carol.Login(fixture_.User("w146"), port));

    // Carol invites both: the COM user hears of it with her contact and the time, and joins.
    const DATE before = Now();
    QPConferenceHandle hers = nullptr;
    ASSERT_EQ(QPCreateConference(carol.Handle(), &hers), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(hers, Wide(Dn("w144")).c_str(), L"join us"), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(hers, Wide(Dn("w145")).c_str(), nullptr), 0u);
    const Call invited = sink->Take(12);
    ASSERT_EQ(invited.id, 12);
    ASSERT_EQ(invited.objects.size(), 2u);
    ASSERT_EQ(invited.times.size(), 1u);
    EXPECT_NEAR(invited.times[0], before, 2.0 / (24 * 60));
    EXPECT_EQ(UserIdOf(As<IQPContact>(invited, 0).Get()), Wide(Dn("w146")));
    const auto joined = As<IQPConference>(invited, 1);
    ASSERT_TRUE(joined);
    const struct {
        HRESULT (STDMETHODCALLTYPE IQPConference::*read)(LONG*);
        LONG value;
    } flags[] = {{&IQPConference::IsConference, 1}, {&IQPConference::IsSecure, 1},
                 {&IQPConference::GetMaxParticipants, 32}, {&IQPConference::IsLogged, 0},
                 {&IQPConference::IsPublic, 0}};
    for (const auto& f : flags) {
        LONG value = -1;
        EXPECT_EQ((joined.Get()->*f.read)(&value), S_OK);
        EXPECT_EQ(value, f.value);
    }
    ASSERT_EQ(joined->Join(), S_OK);
    EngineEvent arrived = carol.Take(106);
    EXPECT_EQ(arrived.type, 106u);
    QPReleaseConference(&arrived.conference);

    // Bob joins too: the COM user sees him arrive.
    EngineEvent bobInvited = bob.Take(117);
    ASSERT_NE(bobInvited.conference, nullptr);
    ASSERT_EQ(QPJoinConference(bobInvited.conference), 0u);
    const Call bobJoined = Joined(sink.Get(), "w145");
    ASSERT_EQ(bobJoined.id, 6);
    ASSERT_EQ(bobJoined.times.size(), 1u);
    LONG equal = 0;
    EXPECT_EQ(As<IQPConference>(bobJoined, 1)->ConferenceIsEqual(joined.Get(), &equal), S_OK);
    EXPECT_EQ(equal, 1);

    // A participant's contact goes into a conference of the COM user's own; the user himself does not.
    LONG participants = 0;
    ASSERT_EQ(joined->GetParticipantCount(&participants), S_OK);
    ComPtr<IQPContact> bobContact, carolContact, self;
    for (LONG i = 0; i < participants; ++i) {
        ComPtr<IQPContact> contact;
        ASSERT_EQ(joined->GetParticipant(i, contact.Out()), S_OK);
        if (UserIdOf(contact.Get()) == Wide(Dn("w145"))) bobContact = contact;
        if (UserIdOf(contact.Get()) == Wide(Dn("w146"))) carolContact = contact;
        if (UserIdOf(contact.Get()) == Wide(Dn("w144"))) self = contact;
    }
    ASSERT_TRUE(bobContact);
    ASSERT_TRUE(carolContact);
    ASSERT_TRUE(self);
    ComPtr<IQPContact> past;
    EXPECT_EQ(joined->GetParticipant(participants, past.Out()), E_FAIL);
    EXPECT_EQ(past.Get(), nullptr);
    ComPtr<IQPConference> aside;
    ASSERT_EQ(user->CreateConference(aside.Out()), S_OK);
    EXPECT_EQ(aside->AddContact(self.Get()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrCantAddSelf);
    EXPECT_EQ(aside->AddContact(nullptr), E_FAIL);
    EXPECT_EQ(LastError(), QPErrParameter);
    ASSERT_EQ(aside->AddContact(bobContact.Get()), S_OK);
    LONG count = 0;
    EXPECT_EQ(aside->GetParticipantCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    // A third one is invited with a text: the conference is made on the agent and carol hears of it.
    ASSERT_EQ(aside->SendInvitation(carolContact.Get(), Bstr(L"a word aside").Get()), S_OK);
    EngineEvent asked = carol.Take(117);
    EXPECT_EQ(asked.type, 117u);
    QPReleaseConference(&asked.conference);
    LONG known = 9;
    EXPECT_EQ(aside->IsConference(&known), S_OK);
    EXPECT_EQ(known, 1);

    // Another object takes the joined conference's identity, once.
    ComPtr<IQPConference> copy;
    ASSERT_EQ(user->CreateConference(copy.Out()), S_OK);
    EXPECT_EQ(copy->ConferenceIsEqual(joined.Get(), &equal), S_OK);
    EXPECT_EQ(equal, 0);
    ASSERT_EQ(copy->SetConference(joined.Get()), S_OK);
    EXPECT_EQ(copy->ConferenceIsEqual(joined.Get(), &equal), S_OK);
    EXPECT_EQ(equal, 1);
    EXPECT_EQ(copy->SetConference(aside.Get()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrNotSupported);

    // A second invitation is declined: the object holds no conference afterwards.
    QPConferenceHandle again = nullptr;
    ASSERT_EQ(QPCreateConference(carol.Handle(), &again), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(again, Wide(Dn("w144")).c_str(), L"again"), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(again, Wide(Dn("w145")).c_str(), nullptr), 0u);
    const Call second = sink->Take(12);
    ASSERT_EQ(second.id, 12);
    const auto declined = As<IQPConference>(second, 1);
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->Reject(), S_OK);
    EXPECT_EQ(declined->IsConference(&known), S_OK);
    EXPECT_EQ(known, 0);

    // Leaving the joined conference is seen by carol.
    EXPECT_EQ(joined->Leave(), S_OK);
    EngineEvent left = carol.Take(107);
    EXPECT_EQ(left.type, 107u);
    QPReleaseConference(&left.conference);

    QPReleaseConference(&hers);
    QPReleaseConference(&again);
    QPReleaseConference(&bobInvited.conference);
    bob.Logout();
    carol.Logout();
    EXPECT_EQ(user->Logout(), S_OK);
    sink->Forget();
}

// A participant's contact added to a folder of the COM user's list becomes the entry: the object the
// conference handed out stands for the entry afterwards, whether the participant was not listed yet or
// was listed in another folder (then the engine makes a new entry and hands its handle back).
TEST_F(ConversationTest, ParticipantAddedToAFolderTurnsIntoTheEntry)
{
    StartWithAgents();
    Modify("w140", "vqpContactList", "");
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginUser("w140", &user), S_OK);
    ComPtr<IQPFolder> root, met, known;
    ASSERT_EQ(user->GetRootFolder(root.Out()), S_OK);
    ASSERT_EQ(root->CreateFolder(Bstr(L"Met").Get(), met.Out()), S_OK);
    ASSERT_EQ(root->CreateFolder(Bstr(L"Known").Get(), known.Out()), S_OK);
    ComPtr<IQPContact> knownEntry;
    ASSERT_EQ(known->CreateContact(Bstr(L"w142").Get(), knownEntry.Out()), S_OK);
    ASSERT_EQ(knownEntry->SetDisplayName(Bstr(L"Known one").Get()), S_OK);

    const struct {
        const char* user;
        LONG listedBefore;
        const wchar_t* shown;
    } cases[] = {{"w141", 0, L"Met first"}, {"w142", 1, L"Met again"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        ComPtr<IQPConference> talk;
        ASSERT_EQ(user->CreateConference(talk.Out()), S_OK);
        ASSERT_EQ(talk->AddParticipant(Bstr(Wide(c.user).c_str()).Get()), S_OK);
        LONG participants = 0;
        ASSERT_EQ(talk->GetParticipantCount(&participants), S_OK);
        ComPtr<IQPContact> participant;
        for (LONG i = 0; i < participants && !participant; ++i) {
            ComPtr<IQPContact> contact;
            ASSERT_EQ(talk->GetParticipant(i, contact.Out()), S_OK);
            if (UserIdOf(contact.Get()) == Wide(Dn(c.user))) participant = contact;
        }
        ASSERT_TRUE(participant);
        LONG listed = -1;
        EXPECT_EQ(participant->IsInContactList(&listed), S_OK);
        EXPECT_EQ(listed, c.listedBefore);

        ASSERT_EQ(met->AddContact(participant.Get()), S_OK);
        EXPECT_EQ(participant->IsInContactList(&listed), S_OK);
        EXPECT_EQ(listed, 1);
        ComPtr<IQPFolder> parent;
        ASSERT_EQ(participant->GetParentFolder(parent.Out()), S_OK);
        Bstr parentName;
        EXPECT_EQ(parent->GetName(parentName.Out()), S_OK);
        EXPECT_STREQ(parentName.Text(), L"Met");
        // What is done through the object is done to Met's entry, and to no other.
        ASSERT_EQ(participant->SetDisplayName(Bstr(c.shown).Get()), S_OK);
        LONG inMet = 0;
        ASSERT_EQ(met->GetContactCount(&inMet), S_OK);
        std::wstring shownInMet = L"<not in Met>";
        for (LONG i = 0; i < inMet; ++i) {
            ComPtr<IQPContact> entry;
            Bstr shown;
            ASSERT_EQ(met->GetContact(i, entry.Out()), S_OK);
            if (DnOf(entry.Get()) != Wide(Dn(c.user))) continue;
            EXPECT_EQ(entry->GetDisplayName(shown.Out()), S_OK);
            shownInMet = shown.Text();
        }
        EXPECT_EQ(shownInMet, c.shown);
        // Added once, it is refused the second time.
        EXPECT_EQ(met->AddContact(participant.Get()), E_FAIL);
        EXPECT_EQ(LastError(), QPErrDuplicateContact);
    }
    LONG inMet = 0;
    EXPECT_EQ(met->GetContactCount(&inMet), S_OK);
    EXPECT_EQ(inMet, 2);
    Bstr knownShown;
    EXPECT_EQ(knownEntry->GetDisplayName(knownShown.Out()), S_OK);
    EXPECT_STREQ(knownShown.Text(), L"Known one");
    ComPtr<IQPFolder> knownParent;
    ASSERT_EQ(knownEntry->GetParentFolder(knownParent.Out()), S_OK);
    Bstr knownName;
    EXPECT_EQ(knownParent->GetName(knownName.Out()), S_OK);
    EXPECT_STREQ(knownName.Text(), L"Known");
    EXPECT_EQ(user->Logout(), S_OK);
}

}  // namespace
