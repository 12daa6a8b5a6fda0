// Search results as an archive user is given them: each hit names its archive file by the file name alone,
// never by the store's path on the agent's disk (the hit's "<group>" and its summary's "<file>"), with the
// lengths the document gives kept right. A summary sent back with the file name reads its conversation as
// before. Re-entrant; any thread.
#pragma once

#include <string>
#include <string_view>

// `results` (a search results document as the month indexes write it) with every hit's archive file path
// cut to its file name, into *out. False, with *out empty, when the document is not laid out as written.
bool ArcResultsForClient(std::string_view results, std::string* out);
