/*
 * Turns the start of a byte stream into one event without keeping state between calls. The type
 * selects a list of payload items, and a cursor walks them in wire order after the source. When
 * bytes run out the result is NeedMore and *used is not set, so the caller comes back with the
 * same bytes and more behind them. Limit breaches are noted in *code while reading goes on, which
 * lets *used cover the whole frame.
 */
#include "engine/events/event_frame.h"

#include <vector>

namespace qpenv {
namespace {

// No agent writes a field this long; a length beyond it is taken for a broken stream.
constexpr uint32_t kMaxFieldLength = 1u << 24;

enum class Item { Conference, Flags, Status, Text, Size };

// The payload after the source, by type; false for a type this engine does not know.
bool PayloadOf(uint32_t type, std::vector<Item>* items)
{
    using enum Item;
    // The order within a list is the order on the wire: 109 is read as identity, flags, name,
    // size.
    switch (type) {
    case 101: case 104: case 110: case 111: case 114: case 115: case 116: case 120: *items = {}; return true;
    case 102: case 105: case 112: case 113: case 118: case 119: *items = {Conference}; return true;
    case 103: *items = {Status, Text}; return true;
    case 106: case 107: *items = {Conference, Flags}; return true;
    case 108: case 121: *items = {Conference, Flags, Text}; return true;
    case 109: *items = {Conference, Flags, Text, Size}; return true;
    case 117: *items = {Conference, Text}; return true;
    default: return false;
    }
}

class Cursor {
  public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    // Written as a subtraction so that a large n cannot wrap. It relies on at_ staying within the
    // bytes, so a read or skip must follow a successful Have for its length.
    bool Have(size_t n) const { return bytes_.size() - at_ >= n; }
    uint32_t Le32()
    {
        uint32_t v = 0;
        // Starts at the highest byte: 65 00 00 00 (hex) gives 0x65, which is 101.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
        at_ += 4;
        return v;
    }
    uint16_t Le16()
    {
        const uint16_t v = static_cast<uint16_t>(static_cast<unsigned char>(bytes_[at_]) |
                                                 static_cast<unsigned char>(bytes_[at_ + 1]) << 8);
        at_ += 2;
        return v;
    }
    // The text of `n` counted bytes up to its terminator.
    std::string Text(size_t n)
    {
        std::string_view raw = bytes_.substr(at_, n);
        at_ += n;
        // 39 counted bytes ending in a zero give 38 characters; without a zero all counted bytes
        // are kept.
        const size_t end = raw.find('\0');
        return std::string(end == std::string_view::npos ? raw : raw.substr(0, end));
    }
    void Skip(size_t n) { at_ += n; }
    size_t At() const { return at_; }

  private:
    std::string_view bytes_;
    size_t at_ = 0;
};

}  // namespace

EventRead ReadEventFrame(std::string_view bytes, size_t* used, EventFrame* frame, uint32_t* code)
{
    *frame = EventFrame{};
    *code = 0;
    Cursor in(bytes);
    if (!in.Have(4)) return EventRead::NeedMore;
    frame->type = in.Le32();
    std::vector<Item> items;
    if (!PayloadOf(frame->type, &items)) return EventRead::Broken;

    // A counted field: its length, then (when it fits) its bytes; false while it has not fully arrived.
    auto counted = [&](uint32_t limit, uint32_t rejectCode, std::string* out, bool* present, bool* broken) {
        if (!in.Have(4)) return false;
        const uint32_t length = in.Le32();
        // Tested before waiting for the bytes, or a senseless length would keep the reader at
        // NeedMore. True is returned here as well, so callers must look at *broken.
        if (length > kMaxFieldLength) {
            *broken = true;
            return true;
        }
        if (!in.Have(length)) return false;
        // A limit of 0 means none. A source of 512 passes; one of 513 is skipped once it has fully
        // arrived, leaving the cursor at the next field.
        if (limit != 0 && length > limit) {
            if (*code == 0) *code = rejectCode;
            in.Skip(length);
            return true;
        }
        // A text of just its terminator has length 1, so it counts as present though *out is
        // empty.
        if (present != nullptr) *present = length > 0;
        *out = in.Text(length);
        return true;
    };

    bool broken = false;
    if (!counted(kEventMaxSource, kEventSourceTooLong, &frame->source, nullptr, &broken)) return EventRead::NeedMore;
    for (Item item : items) {
        if (broken) break;
        switch (item) {
        case Item::Conference: {
            if (!in.Have(4)) return EventRead::NeedMore;
            const uint32_t length = in.Le32();
            if (length > kMaxFieldLength) return EventRead::Broken;
            if (!in.Have(length)) return EventRead::NeedMore;
            if (length != kEventIdentityLength) {
                // The first reason stands: an overlong source followed by a bad identity reports
                // kEventSourceTooLong.
                if (*code == 0) *code = kEventBadIdentity;
                in.Skip(length);
            } else {
                frame->conference = in.Text(length);
            }
            break;
        }
        case Item::Flags:
        case Item::Size:
            if (!in.Have(4)) return EventRead::NeedMore;
            (item == Item::Flags ? frame->flags : frame->size) = in.Le32();
            break;
        case Item::Status:
            if (!in.Have(2)) return EventRead::NeedMore;
            frame->status = in.Le16();
            break;
        case Item::Text:
            if (!counted(0, 0, &frame->text, &frame->hasText, &broken)) return EventRead::NeedMore;
            break;
        }
    }
    // Catches a break in the last item, after which the loop does not test again.
    if (broken) return EventRead::Broken;
    *used = in.At();
    return *code != 0 ? EventRead::Rejected : EventRead::Frame;
}

}  // namespace qpenv
