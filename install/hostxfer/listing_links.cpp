/*
 * Picks link targets out of a folder listing that arrives in arbitrary pieces, then decides which
 * folder links may be followed. Feed is a character-by-character state machine whose partial match
 * and partial link live in members, so a link may span two calls. Finish filters each completed
 * target before keeping it, and TakeFolderLink compares server paths through ListingKey.
 */
#include "install/hostxfer/listing_links.h"

#include <algorithm>
#include <cctype>

#include "install/hostxfer/transfer_names.h"

namespace {

constexpr std::string_view kHref = "href=\"";

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// No step that climbs or stays, no empty step between two others, no drive, scheme or control character.
bool IsSafeLink(std::string_view link)
{
    // The cast keeps bytes from 0x80 up, negative where char is signed, from counting as control
    // characters.
    if (std::any_of(link.begin(), link.end(),
                    [](char c) { return c == ':' || static_cast<unsigned char>(c) < 0x20; }))
        return false;
    // One leading separator is skipped, so "/a/b/" checks "a" and "b", while "//a" and "a//b" fail
    // on an empty step.
    size_t start = !link.empty() && IsSeparator(link.front()) ? 1 : 0;
    while (start < link.size()) {
        const size_t end = std::find_if(link.begin() + long(start), link.end(), IsSeparator) - link.begin();
        const std::string_view step = link.substr(start, end - start);
        if (step.empty() || step == "." || step == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

void ListingScanner::Feed(std::string_view piece)
{
    for (char c : piece) {
        if (inLink_) {
            if (c == '"') {
                Finish();
                continue;
            }
            if (link_.size() < XFER_MAX_PATH)
                link_ += c;
            else
                tooLong_ = true;
            continue;
        }
        const char lower = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == kHref[matched_]) {
            if (++matched_ == kHref.size()) {
                inLink_ = true;
                matched_ = 0;
            }
        } else {
            // 'h' occurs only at the start of the pattern, so a mismatch can restart only at 1 or
            // 0; "hhref=" still matches.
            matched_ = lower == kHref[0] ? 1 : 0;
        }
    }
}

void ListingScanner::Finish()
{
    inLink_ = false;
    std::string link = std::move(link_);
    // A moved-from string has unspecified content, so it is cleared before the next link is
    // collected.
    link_.clear();
    const bool tooLong = tooLong_;
    // Reset before the early return, or one overlong link would discard the next one too.
    tooLong_ = false;
    if (tooLong || link.empty() || link.front() == '?' || EqualsIgnoringCase(link, previous_) ||
        link.find("SetupIP.fil") != std::string::npos || !IsSafeLink(link))
        return;
    previous_ = link;
    links_.push_back(std::move(link));
}

bool IsFolderLink(std::string_view link)
{
    return !link.empty() && IsSeparator(link.back());
}

std::string ListingKey(std::string_view path)
{
    std::string key;
    for (char c : path) {
        const char step = c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
        // Collapses runs after conversion: "\Files//Sub/" becomes "/files/sub/".
        if (step == '/' && !key.empty() && key.back() == '/') continue;
        key += step;
    }
    return key;
}

bool TakeFolderLink(std::string_view link, std::string_view listingPath, std::string* taken)
{
    if (!IsFolderLink(link)) return false;
    if (!IsSeparator(link.front())) {
        *taken = std::string(link);
        return true;
    }
    const std::string_view inner = link.substr(0, link.size() - 1);
    // For "/Files/Sub/" the last separator of "/Files/Sub" is at 6, giving parent "/Files/" and
    // taken "Sub/". The parent keeps its final '/', so listingPath must end in a separator to
    // match.
    const size_t last = inner.find_last_of("/\\");
    if (ListingKey(link.substr(0, last + 1)) != ListingKey(listingPath)) return false;
    *taken = std::string(link.substr(last + 1));
    return true;
}
