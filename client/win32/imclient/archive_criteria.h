// What an archive search looks for, kept by the archive search window between searches: a keyword
// text, a date range (all-zero dates: no bound) and the participants, named by their directory DN.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qpcl {

struct ArchiveParticipant {
    std::wstring firstName;
    std::wstring lastName;
    std::wstring userId;
    std::wstring dn;  // what identifies the participant to the search; the names are only shown
};

struct ArchiveSearchCriteria {
    std::wstring keyword;
    SYSTEMTIME start{};  // year, month, day; all zero = no date
    SYSTEMTIME end{};
    std::vector<ArchiveParticipant> participants;
};

}  // namespace qpcl
