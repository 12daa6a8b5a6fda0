// The archive client's side of one search over the archive agent's search service: the log-in answers it
// takes, the query fields it sends (values enciphered as the client engine does), and the wait for a page,
// asked at once and then again after pauses of 2 ms doubling to 100 ms while the page is not ready. Shared
// by qparc and the benchmark that times searches as qparc asks them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/wire/client_session.h"

namespace qpwire {

// Page states of "/getarcresults": still pending or running, a page ready, the last page.
inline constexpr uint32_t kArcPending = 7, kArcRunning = 8, kArcPageReady = 9, kArcLastPage = 2;

struct ArcQuery {
    std::string text, userId;
    std::vector<std::string> dns;
    uint32_t from = 0, to = 0x7FFFFFFF;
    uint32_t page = 10, max = 100;
};

// A query value enciphered as the client sends it, and a result text opened ("" when it cannot be).
std::string SealedText(const std::string& text);
std::string OpenedText(const std::string& text);

// True when the log-in reply lets the session search (accepted, or accepted with the password expiring).
bool ArcLoginAccepted(const std::optional<qpwire::Reply>& reply);

// The fields of "/searcharchive" for `query`: its first page of `page` hits, at most `max` in all.
qpwire::Fields ArcSearchFields(const ArcQuery& query);

// "/getarcresults" of search `id` until its page is ready or `until` passed: the last reply (a refusal as
// it came), or none when the connection failed (*error).
std::optional<qpwire::Reply> AwaitArcPage(qpwire::Session& session, uint32_t id,
                                          std::chrono::steady_clock::time_point until, std::string* error);
// The page state of a "/getarcresults" reply (0 when it names none).
uint32_t ArcPageState(const qpwire::Reply& reply);

}  // namespace qpwire
