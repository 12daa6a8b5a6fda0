// What the agent's log tells of an archive user's searches and reads: a search's criteria and a stored
// conversation in a few words. Values are cut short (a line of the log holds 255 bytes) and never carry
// the enciphered forms. Re-entrant; any thread.
#pragma once

#include <string>
#include <string_view>

#include "server/base/fields.h"

// The criteria of a "/searcharchive" request as the client sent them (query values enciphered), e.g.
// text "red apple"; user id jdoe; from 2020-01-01 00:00 to 2020-12-31 23:59 UTC; whole conversations.
std::string ArcDescribeSearch(FIELD* request);
// A stored conversation record, e.g. [5F5E1000-...] (conversation c1 of 2020-09-13 12:26 UTC: alice, bob).
std::string ArcDescribeConversation(std::string_view record);
