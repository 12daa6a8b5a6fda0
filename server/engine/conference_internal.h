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
// A creator's place under the conference limit, taken for a conference being made: given back when the
// claim ends unless the conference took it over (Keep), which gives it back when it is unlisted.
class ConferenceClaim {
  public:
    explicit ConferenceClaim(const std::string& creator);  // held() false at the limit
    ~ConferenceClaim();
    ConferenceClaim(const ConferenceClaim&) = delete;
    ConferenceClaim& operator=(const ConferenceClaim&) = delete;
    bool held() const { return held_; }
    // Hands the place to the conference (its creator), before it is listed.
    void Keep(QP_Conference* conference);

  private:
    std::string creator_;
    bool held_ = false;
};
// Gives back the place of a conference taken out of the list; forgets every place at the service's end.
void ConferenceReleaseCreator(const QP_Conference* conference);
void ConferenceForgetCreators();

// The request's top-level QP_A_SZ_DN fields of method 0 with a value: the users a request names.
std::vector<std::string> ConferenceNamedDns(FIELD* request);
