// Steps shared by the conference operations (conference_list.cpp, conferences.cpp, conference_traffic.cpp).
#pragma once

#include <string>
#include <vector>

#include "server/engine/conferences.h"

// Every allocated conference is tracked so that the service's end frees what references still hold.
void ConferenceTrack(QP_Conference* conference);
// Adds the conference to the conference list (one more reference) / takes it out (dropping that one).
void ConferenceList(QP_Conference* conference);
void ConferenceUnlist(QP_Conference* conference);
// Removes the conference from the user's own list, dropping that entry's reference.
RESULT ConferenceDetach(QP_UserRecord* user, QP_Conference* conference);
// Clears the invited mark of the conference in the user's own list.
RESULT ConferenceMarkJoined(QP_UserRecord* user, QP_Conference* conference);

// True when `user` is among `members`.
inline bool ConferenceHas(const std::vector<QP_UserRecord*>& members, const QP_UserRecord* user)
{
    for (const QP_UserRecord* member : members)
        if (member == user) return true;
    return false;
}

// 0 when `newcomer` and every one of `members` may reach each other under both users' privacy lists;
// 0xD139 at the first refusal, or the check's own failure.
RESULT ConferenceMayMeet(QP_Engine* engine, const std::vector<QP_UserRecord*>& members, QP_UserRecord* newcomer);
// 0 when the user is in fewer open conferences (taking part or invited) than the limit, else 0xD123.
RESULT ConferenceRoomFor(QP_UserRecord* user);

// The request's top-level QP_A_SZ_DN fields of method 0 with a value: the users a request names.
std::vector<std::string> ConferenceNamedDns(FIELD* request);
