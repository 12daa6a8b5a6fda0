// The English texts both agents share, by message number.
#include "server/agent/shell/shell_message_texts.h"

#include "server/net/tcp_agent/tcp_agent.h"

// Each text is placed by its number, not by its position here. The calendar names must stay on
// their numbers, because ShellStartLanguage computes them from 588: January is 588, Jan 600,
// Sunday 612, Sun 619 and AM 626.
const AgentMessageText kShellMessageTexts[] = {
    {359, "No directory server could be reached"},
    {406, "The directory server cannot be reached"},
    {416, "The directory server was not found"},
    {450, "Bad Parameter"},
    {459, "Not supported"},
    {460, "Access granted, but password expired"},
    {461, "Access not granted, invalid password"},
    {462, "User not found"},
    {519, "Required credentials are missing"},
    {522, "Authentication failed due to a bad password or ID"},
    {588, "January"},
    {589, "February"},
    {590, "March"},
    {591, "April"},
    {592, "May"},
    {593, "June"},
    {594, "July"},
    {595, "August"},
    {596, "September"},
    {597, "October"},
    {598, "November"},
    {599, "December"},
    {600, "Jan"},
    {601, "Feb"},
    {602, "Mar"},
    {603, "Apr"},
    {604, "May"},
    {605, "Jun"},
    {606, "Jul"},
    {607, "Aug"},
    {608, "Sep"},
    {609, "Oct"},
    {610, "Nov"},
    {611, "Dec"},
    {612, "Sunday"},
    {613, "Monday"},
    {614, "Tuesday"},
    {615, "Wednesday"},
    {616, "Thursday"},
    {617, "Friday"},
    {618, "Saturday"},
    {619, "Sun"},
    {620, "Mon"},
    {621, "Tue"},
    {622, "Wed"},
    {623, "Thu"},
    {624, "Fri"},
    {625, "Sat"},
    {626, "AM"},
    {627, "PM"},
    // The help lines of the login throttle's switches, which both agents take.
    {1281, "Login Protection Options:"},
    {1282, "  /loginfailures-[number]                       Failed logins in a row that lock a user out (default 10; 0: never)."},
    {1283, "  /loginlockout-[seconds]                       How long a locked-out user is refused (default 300)."},
    {1284, "  /logindelay-[milliseconds]                    Wait before a failed login is answered, doubled per failure (default 1000)."},
};
const size_t kShellMessageTextCount = sizeof kShellMessageTexts / sizeof kShellMessageTexts[0];

// The table holds pointers, not copies, so the strings behind `texts` must live as long as the
// table is used.
std::vector<const char*> ShellMessageTable(size_t count, std::span<const AgentMessageText> texts,
                                           size_t frameworkShift)
{
    // Unused slots hold "" rather than null, because the null at index `count` marks the end of
    // the table.
    std::vector<const char*> table(count, "");
    table.push_back(nullptr);
    for (const auto& entry : std::span(kShellMessageTexts, kShellMessageTextCount))
        if (entry.number < count) table[entry.number] = entry.text;
    // Runs after the shared texts, so an agent's own text replaces a shared one of the same
    // number.
    for (const auto& entry : texts)
        if (entry.number < count) table[entry.number] = entry.text;
    const char* const* framework = TcpAMessageTexts();
    for (size_t i = 0; framework[i] != nullptr; ++i) {
        // Only the block from TCPA_MESSAGE_FIRST to TCPA_MESSAGE_LAST moves. With a shift of 100,
        // its entry i lands in slot i + 100, while an entry outside the block stays in slot i.
        const bool block = i >= TCPA_MESSAGE_FIRST && i <= TCPA_MESSAGE_LAST;
        const size_t at = block ? i + frameworkShift : i;
        // The bound is tested first, since slot `count` holds the null and must not be
        // dereferenced. A slot already filled by the shared or the agent's texts is kept.
        if (at < count && *table[at] == '\0') table[at] = framework[i];
    }
    return table;
}
