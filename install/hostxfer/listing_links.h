// The links of a web server's folder listing, read as names the server chose: the HREF targets of a
// listing in order, with the ones a fileset never follows left out, and the rule that decides which
// folder links a fileset descends into. Pure functions and a scanner that owns its state; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Most folder links of one listing that a fileset descends into.
inline constexpr size_t XFER_MAX_FOLDER_LINKS = 50;
// Deepest folder level below the listed folder that a fileset descends into.
inline constexpr int XFER_MAX_LISTING_DEPTH = 16;

// Reads a listing in pieces and keeps the targets of its HREF=" links (letters in either case), each up
// to the next double quote. A link is left out when it equals the link kept before (ignoring case),
// holds "SetupIP.fil", begins with '?', is longer than 259 characters, holds a ':' (a drive or another
// server), a control character, a "." or ".." step or an empty step inside it.
class ListingScanner {
  public:
    void Feed(std::string_view piece);
    // The links kept so far, in listing order.
    const std::vector<std::string>& links() const { return links_; }

  private:
    void Finish();

    std::vector<std::string> links_;
    std::string previous_;
    std::string link_;
    size_t matched_ = 0;  // characters of HREF=" matched in a row
    bool inLink_ = false;
    bool tooLong_ = false;
};

// True when the link names a folder (it ends in '/' or '\').
bool IsFolderLink(std::string_view link);

// The folder link as it is appended to the listed folder, or false when the fileset must not descend
// into it. A relative link is taken as it is. A link beginning with '/' is a path on the server: it is
// taken (as its last step, with its '/') only when its parent is the listed folder's own path
// `listingPath` (compared ignoring case and doubled '/'), so a link to a parent or elsewhere is never
// followed.
bool TakeFolderLink(std::string_view link, std::string_view listingPath, std::string* taken);

// A path on the server with '\' turned into '/', doubled '/' made single and letters in lower case: the
// key under which a fileset remembers the folders it has listed.
std::string ListingKey(std::string_view path);
