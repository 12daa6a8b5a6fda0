// CTypingNotifier: the worker that tells the server whether the user is typing in a conversation, so that
// the conversation window never waits on that round trip. The window queues the state with its conference
// and signals the typing event; the worker sends the last state queued (quick changes collapse into it)
// when the conference is established on the server, then drops its reference. The worker owns what it
// shares with the window, so a window that goes while a send is still out leaves nothing dangling. Queue
// and Stop on the window's thread; the send on the worker's.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "client/win32/IMSession/session_types.h"

namespace qpcl {

class CTypingNotifier {
  public:
    CTypingNotifier() = default;
    CTypingNotifier(const CTypingNotifier&) = delete;
    CTypingNotifier& operator=(const CTypingNotifier&) = delete;
    // Stops the worker (it ends by itself once a send in progress has returned).
    ~CTypingNotifier();

    // Makes the two events and starts the worker; false when the worker could not be started (queued
    // states are then never sent). `text` (the own user ID) is not used: the events are unnamed, so that
    // nothing outside this process can signal them.
    bool Start(const std::wstring& text);
    // Keeps `state` (1 typing, 0 stopped) for `conference`, with a reference of its own.
    void Queue(IQPConference* conference, long state);
    // Wakes the worker to send what was queued.
    void Signal();
    // Tells the worker to end.
    void Stop();
    // Whether a queued state has not been sent (or dropped) yet.
    bool Pending() const;
    // Whether the worker has ended; true when it never started.
    bool Ended() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace qpcl
