// The contact list as the login reply carries it: each contact of the user's list with the contact's
// public details and its status as the user may see it.
//
// Results are 16-bit codes, 0 = success.
#pragma once

#include "server/base/fields.h"
#include "server/engine/user_sessions.h"

// Adds QP_A_FA_USER_DETAILS (public details and status fields) to every contact of the reply's
// QP_A_FA_CONTACT_LIST. A contact without a directory entry carries status "6"; a busy one is left without
// details. Holds no lock of the user while it locks each contact.
RESULT QP_BuildLoginContactList(QP_UserRecord* session, QP_Engine* engine, FIELD* reply);
