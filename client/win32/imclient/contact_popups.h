// Where the contact list's presence alerts show their popups: the notification popup fills these in
// when it is created and clears them when it goes; while they are empty an alert only plays its sound.
// Main thread.
#pragma once

#include "client/win32/IMSession/session_types.h"

namespace qpcl {

struct ContactPopupHooks {
    void (*showContactOnline)(IQPContact* contact) = nullptr;
    void (*showContactOffline)(IQPContact* contact) = nullptr;
};

inline ContactPopupHooks& ContactPopups()
{
    static ContactPopupHooks hooks;
    return hooks;
}

}  // namespace qpcl
