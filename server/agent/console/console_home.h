// The home (status) and connections pages both agents serve, laid out by each agent: the shared frame
// and figures here, the agent's own rows and element names in its layout.
#pragma once

#include <cstdint>
#include <vector>

#include "server/agent/console/console_state.h"
#include "server/net/http/http_engine.h"

// One agent row of the home page: its XML status line (none when `xmlTag` is null) and its HTML row (none
// when `label` is null).
struct ConsoleHomeRow {
    const char* xmlTag;
    const char* label;
    uint64_t value;
};

// What the agent's rows are made from: one reading of each, taken once per page.
struct ConsoleHomeFigures {
    ConsoleCounters counters;
    ConsoleArchiveStatus archive;
    uint32_t conferences = 0;
};

struct ConsoleHomeLayout {
    const char* xmlElement;  // the agent's status element, "STATUS_QPMA"
    bool eventWorkerRow;     // an "Event Worker Threads" row before the statistics
    // The statistics rows after the requests pending (XML: after the agent's element opens).
    std::vector<ConsoleHomeRow> (*statistics)(const ConsoleHomeFigures& figures);
    // The archive rows after the queue's entries and size.
    std::vector<ConsoleHomeRow> (*archive)(const ConsoleHomeFigures& figures);
};

// The home page of `layout`: XML when asked, else HTML. Answers 0.
uint32_t ConsoleHomePage(HTTPCONTEXT_ENG* context, uintptr_t console, const ConsoleHomeLayout& layout);

struct ConsoleUsersLayout {
    // XML: the element the user rows stand in, one level deeper (null: the rows stand alone).
    const char* xmlWrapper;
    // The user agent: as the rows' "useragent" attribute and as a fourth HTML column.
    bool userAgent;
};

// The connections page of `layout`, 100 sessions a page from the "queryOffset" form value. Answers 0.
uint32_t ConsoleUsersPage(HTTPCONTEXT_ENG* context, uintptr_t console, const ConsoleUsersLayout& layout);
