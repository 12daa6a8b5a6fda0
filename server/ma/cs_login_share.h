// The handler threads' share for logins. A login waits on the directory (name look-up, password check,
// settings read); when the directory stops answering, every login in progress holds its handler thread
// until the directory's time-out. So at most half the handler threads (at least one) run a login at a
// time: a login over that share is refused at once with 0xD123 (server busy, try again later), and the
// other handlers keep serving the requests of users already logged in.
#pragma once

// Holds one place of the share until Release or its end. Places are shared by all threads.
class LoginShareSlot {
  public:
    // Takes a place when one is free: half the framework's handler threads, at least 1.
    LoginShareSlot();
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
