// Search latency through the archive search service over TLS, as qparc asks it.
#include "bench/archive_tls_latency.h"

#include <chrono>
#include <cstdio>

#include "bench/load_util.h"
#include "common/wire/arc_search_client.h"

namespace archsearch {

namespace {

using Clock = std::chrono::steady_clock;
using namespace qpwire;

// Fractional milliseconds on the steady clock, which a change of the system time does not move.
double Ms(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct Timed {
    // False until a page has arrived in an accepted state, so an early return reports a failure
    // without setting anything.
    bool ok = false;
    double firstMs = -1, nextMs = -1;  // -1: no next page (the first was the last)
    uint32_t hits = 0;                 // QP_A_UD_ARC_AVAILABLE of the first page
};

// One search: created, its first page awaited, the next page awaited when there is one, stopped.
Timed Search(Session& session, const LatencyQuery& q, const ServiceTarget& target, uint32_t pageHits)
{
    qpwire::ArcQuery query;
    query.from = q.from;
    query.to = q.to;
    query.userId = q.user;
    query.text = q.text;
    query.page = pageHits;
    query.max = target.maxHits;
    Timed t;
    std::string error;
    const auto start = Clock::now();
    auto reply = session.Call("searcharchive", qpwire::ArcSearchFields(query), &error);
    // The ID is looked for only in a reply whose result is present and 0. No reply, a reply
    // without a result and a nonzero result all end as a null idField, the one case handled below.
    const Field* idField = reply && reply->Result() == 0u ? Find(reply->fields, "QP_A_UD_OBJECT_ID") : nullptr;
    if (idField == nullptr) {
        std::fprintf(stderr, "%s: search refused 0x%X %s\n", q.name.c_str(),
                     reply && reply->Result() ? *reply->Result() : 0u, error.c_str());
        return t;
    }
    const uint32_t id = idField->number;
    // One deadline, two minutes from the start of the search, covers both pages: if the first
    // takes 30 seconds, 90 are left for the next.
    const auto until = start + std::chrono::minutes(2);
    reply = qpwire::AwaitArcPage(session, id, until, &error);
    // Taken before the reply is examined, so the time covers the create call and the wait for the
    // page, pauses included.
    t.firstMs = Ms(start);
    uint32_t state = reply && reply->Result() == 0u ? qpwire::ArcPageState(*reply) : 0;
    if (const Field* available = reply ? Find(reply->fields, "QP_A_UD_ARC_AVAILABLE") : nullptr)
        t.hits = available->number;
    // Settles the case of a single page. If the state is page ready instead, the block below
    // decides, and a search whose next page fails is not ok although its first page came.
    t.ok = state == qpwire::kArcLastPage;
    if (state == qpwire::kArcPageReady) {
        const auto next = Clock::now();
        reply = qpwire::AwaitArcPage(session, id, until, &error);
        t.nextMs = Ms(next);
        state = reply && reply->Result() == 0u ? qpwire::ArcPageState(*reply) : 0;
        t.ok = state == qpwire::kArcPageReady || state == qpwire::kArcLastPage;
    }
    if (!t.ok) std::fprintf(stderr, "%s: pages ended in state %u %s\n", q.name.c_str(), state, error.c_str());
    // Sent for every search that got an ID, failed ones included, so that none stays open on the
    // service. Its outcome does not change the result.
    session.Call("stopsearch", {Field::Number("QP_A_UD_OBJECT_ID", id)}, &error);
    return t;
}

}  // namespace

bool TimeTlsQueries(const ServiceTarget& target, const std::vector<LatencyQuery>& queries,
                    const LatencySettings& settings, const std::vector<LatencyQuery>& pushOut)
{
    std::string error;
    const auto connectStart = Clock::now();
    // All searches share this one session, so connecting and logging in are timed once and stay
    // out of the page times.
    auto session = Session::Connect(target.host, target.port, target.ca, &error);
    if (!session) {
        std::fprintf(stderr, "connect: %s\n", error.c_str());
        return false;
    }
    // Read before the log-in starts, to keep the two times apart.
    const double connectMs = Ms(connectStart);
    const auto loginStart = Clock::now();
    if (!qpwire::ArcLoginAccepted(session->Login(target.user, target.password, &error))) {
        std::fprintf(stderr, "login refused %s\n", error.c_str());
        return false;
    }
    std::printf("TLS connection %.3f ms, log-in %.3f ms (once)\n\n", connectMs, Ms(loginStart));
    std::printf("| query | hits | corpus says | first page p50 ms | p99 ms | next page p50 ms | p99 ms |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    bool ok = true;
    for (const LatencyQuery& q : queries) {
        std::vector<double> firstMs, nextMs;
        uint32_t hits = 0;
        // Round 0 is the warm-up, so a repeat of 100 times 100 of 101 rounds. After a failure no
        // further rounds run, for this query or the later ones, but each still gets its row.
        for (int r = 0; r <= settings.repeat && ok; ++r) {
            // Asked before every round, the warm-up included, to push this query's hits out of
            // what the agent keeps. The first failure short-circuits the rest.
            for (const LatencyQuery& other : pushOut)
                ok = ok && Search(*session, other, target, settings.pageHits).ok;
            const Timed t = Search(*session, q, target, settings.pageHits);
            ok = ok && t.ok;
            // Overwritten each round, so the row shows the count of the last search made.
            hits = t.hits;
            if (r == 0 || !t.ok) continue;  // the warm-up
            firstMs.push_back(t.firstMs);
            // A time of -1 means there was no next page; left in, it would pull the percentiles
            // down.
            if (t.nextMs >= 0) nextMs.push_back(t.nextMs);
        }
        std::printf(
            "| %s | %u | %s | %s | %s | %s | %s |\n", q.name.c_str(), hits,
            q.expected >= 0 ? std::to_string(q.expected).c_str() : "-",
            loadutil::PercentileCell(firstMs, 0.5).c_str(), loadutil::PercentileCell(firstMs, 0.99).c_str(),
            loadutil::PercentileCell(nextMs, 0.5).c_str(), loadutil::PercentileCell(nextMs, 0.99).c_str());
    }
    // Reached after failed searches too, since the loop ends by clearing ok and not by returning.
    session->Call("logout", {}, &error);
    return ok;
}

}  // namespace archsearch
