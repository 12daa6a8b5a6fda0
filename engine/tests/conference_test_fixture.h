// The base of the Windows tests of conferences, messages and server events between sessions of the agent
// fixture's real messaging agents, in memory-test mode with no report allowed: what each session's callback
// saw of its events, logins that make a user present, and message sending.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/QP.h"
#include "engine/tests/agent_fixture_client.h"
#include "engine/tests/engine_session_fixture.h"

namespace qpenvtest {

using namespace std::chrono_literals;

// What a callback saw of one event while it ran.
struct Seen {
    uint32_t type = 0;
    std::string source;
    std::string text;                         // the message's body, when the event carries one
    QPResultCode conferenceRc = 0;            // QPGetEventConference
    QPConferenceHandle conference = nullptr;  // the message's conference, else the event's (one use)
    std::string contactDn;                    // the DN of the event's contact
    std::string senderDn;                     // the DN of the message's sender contact
    QPEventHandle event = nullptr;            // the event's handle as the callback had it (no use kept)
    std::string fileName;                     // the file offer's name and size, when the event carries one
    uint32_t fileSize = 0;
};

// The DN of a contact, which gives its use back; empty when there is none.
inline std::string DnOfContact(QPContactHandle contact)
{
    if (contact == nullptr) return {};
    char dn[4200] = {};
    QPGetContactDN(contact, dn, sizeof dn);
    QPReleaseContact(&contact);
    return dn;
}

// The events of one session; with `keep`, each event is copied and kept for the test.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Seen> seen;
    std::vector<QPEventHandle> kept;
    bool keep = false;

    static int32_t Callback(QPEventHandle event, uint32_t type, uintptr_t context)
    {
        auto* self = reinterpret_cast<Inbox*>(context);
        Seen s;
        s.type = type;
        s.event = event;
        char text[4200] = {};
        if (QPGetEventSource(event, text, sizeof text) == 0) s.source = text;
        QPConferenceHandle conference = nullptr;
        s.conferenceRc = QPGetEventConference(event, &conference);
        QPContactHandle contact = nullptr;
        if (QPGetEventContact(event, &contact) == 0) s.contactDn = DnOfContact(contact);
        QPMessageHandle message = nullptr;
        if (QPGetEventMessage(event, &message) == 0 && message != nullptr) {
            if (QPGetMessageText(message, text, sizeof text) == 0) s.text = text;
            QPContactHandle sender = nullptr;
            if (QPGetSender(message, &sender) == 0) s.senderDn = DnOfContact(sender);
            QPGetMessageConference(message, &s.conference);
            QPReleaseMessage(&message);
        }
        QPFileHandle file = nullptr;
        if (QPGetEventFile(event, &file) == 0 && file != nullptr) {
            if (QPGetFilename(file, text, sizeof text) == 0) s.fileName = text;
            QPGetFileSize(file, &s.fileSize);
            QPGetFileConference(file, &s.conference);
            QPReleaseFile(&file);
        }
        // Without a message or file, the event's own conference is kept.
        if (s.conference == nullptr)
            s.conference = conference;
        else
            QPReleaseConference(&conference);
        std::lock_guard guard(self->lock);
        if (self->keep) {
            QPEventHandle copy = nullptr;
            if (QPCopyEvent(event, &copy) == 0) self->kept.push_back(copy);
        }
        self->seen.push_back(std::move(s));
        self->arrived.notify_all();
        return 0;
    }
    // The first event of `type` not taken yet (it is taken); type 0 when none came within 30 s.
    Seen Take(uint32_t type)
    {
        std::unique_lock guard(lock);
        Seen found;
        arrived.wait_for(guard, 30s, [&] {
            const auto it =
                std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.type == type; });
            if (it == seen.end()) return false;
            found = *it;
            seen.erase(it);
            return true;
        });
        return found;
    }
    ~Inbox()
    {
        for (Seen& s : seen)
            QPReleaseConference(&s.conference);
        for (QPEventHandle& e : kept)
            QPReleaseEvent(&e);
    }
};

class EngineConferenceTest : public EngineSessionTest {
  protected:
    // Lines the engine's settings file holds beside the trusted agent certificates.
    virtual std::string MoreSettings() const { return ""; }
    void SetUp() override
    {
        EngineSessionTest::SetUp();
        if (!HasFatalFailure()) Start(MoreSettings());
    }
    void TearDown() override
    {
        if (started_) QPSetTextEncoding(0);
        EngineSessionTest::TearDown();
    }
    // A session of `name` on the agent at `port` (the fixture's TLS agent when 0), present.
    QPUserHandle Login(const std::string& name, Inbox* inbox, uint16_t port = 0)
    {
        QPUserHandle user = nullptr;
        EXPECT_EQ(LoginAs(name, &user, port != 0 ? port : fixture_.Port("tls"), &Inbox::Callback,
                          reinterpret_cast<uintptr_t>(inbox)),
                  0u);
        // Messages reach users who are present.
        EXPECT_EQ(QPSetUserStatus(user, 2, nullptr, nullptr), 0u);
        return user;
    }
    std::string Dn(const std::string& name) { return fixture_.User(name).dn; }
    // A new message of `conference` with `text` sent.
    QPResultCode Send(QPConferenceHandle conference, const std::string& text)
    {
        QPMessageHandle message = nullptr;
        EXPECT_EQ(QPCreateMessage(conference, &message), 0u);
        EXPECT_EQ(QPSetMessageText(message, text.c_str()), 0u);
        const QPResultCode rc = QPSendMessage(message);
        EXPECT_EQ(QPReleaseMessage(&message), 0u);
        return rc;
    }
    uint32_t Count(QPConferenceHandle conference, bool invitees = false)
    {
        uint32_t n = 99;
        EXPECT_EQ(invitees ? QPGetInviteeCount(conference, &n) : QPGetParticipantCount(conference, &n), 0u);
        return n;
    }
};

}  // namespace qpenvtest
