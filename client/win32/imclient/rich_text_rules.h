// The rules of the client's rich-text views that need no window: snapping a font size to the sizes the
// font dialog offers, the page arithmetic of printing, and dropping embedded objects from RTF received
// from others. Pure functions, any thread; they also build natively so that they run under the sanitizers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qpcl {

// `points` snapped to 8, 10, 12, 14, 18, 24 or 36: a listed magnitude stays; below 8 gives 8; above 36
// gives 8 with the input's sign; otherwise the nearer neighbour (the upper one from the midpoint on),
// with the input's sign.
int SnapFontSizeValue(int points);

struct PrintBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PrintBox&) const = default;
};

// A page of `pixels` at `pixelsPerInch`, in twips: whole inches only (0 for a resolution of 0).
int PageTwips(int pixels, int pixelsPerInch);
// The text area of a page `width` × `height` twips: one inch in from every edge.
PrintBox PrintTextRect(int widthTwips, int heightTwips);
// The header font's logical height at `pixelsPerInch` (vertical).
int HeaderFontHeight(int pixelsPerInch);
// The header's two boxes in device pixels on a page `pageWidth` pixels wide: the title on one line of
// `lineHeight`, and the second text, whose one-line extent is `secondExtent`, word-wrapped below it.
struct HeaderBoxes {
    PrintBox title;
    PrintBox second;
};
HeaderBoxes LayOutPrintHeader(int pageWidth, int lineHeight, int secondExtent);

// Prints the characters first..last (exclusive) a page at a time: `page(start)` prints one page from
// `start` and returns the first character that did not fit. Ends when the range is printed, or when a
// page makes no progress (a control that formats nothing would otherwise never finish). The number of
// pages printed.
int PrintPageRange(long first, long last, const std::function<long(long)>& page);

// Whether `text` opens an RTF group (after blanks): another client may send, and the archive keep, a
// plain text.
bool IsRtfText(std::string_view text);

// `rtf` without its embedded-object groups ({\object ...}): an object's shown result ({\result ...}) is
// kept as plain RTF, its data and class are dropped. Text, pictures and everything else stay as they
// are. An object group that never closes is dropped to the end.
std::string DropEmbeddedObjects(std::string_view rtf);

}  // namespace qpcl
