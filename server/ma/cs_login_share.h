// The handler threads' share for logins. A login waits on the directory (name look-up, password check,
// settings read); when the directory stops answering, every login in progress holds its handler thread
// until the directory's time-out. So at most half the handler threads (at least one) run a login at a
// time: a login over that share is refused at once with 0xD123 (server busy, try again later), and the
// other handlers keep serving the requests of users already logged in.
#pragma once

#include <cstdint>

// Holds one place of the share for its lifetime. Safe from any thread.
class LoginShareSlot {
  public:
    // Takes a place when one is free out of `limit` (0: half the framework's handler threads, at least 1).
    explicit LoginShareSlot(uint32_t limit = 0);
    ~LoginShareSlot();
    LoginShareSlot(const LoginShareSlot&) = delete;
    LoginShareSlot& operator=(const LoginShareSlot&) = delete;
    // False when the share was full: the login is to be refused as busy.
    bool held() const { return held_; }
    // Gives the place back early (once the login's directory work is done).
    void Release();

  private:
    bool held_ = false;
};

// The share for `handlers` handler threads: half of them, at least 1.
uint32_t LoginShareLimit(uint32_t handlers);
