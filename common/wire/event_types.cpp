/*
 * Decodes one event frame from the front of a buffer that may hold only part of it. The type
 * number selects an ordered list of payload items, and a cursor walks the source and then those
 * items, checking that the bytes are there before taking them. No position is kept between calls:
 * after NeedMore the caller comes back with the same bytes plus more, and decoding restarts at the
 * type. A broken limit is noted while the walk goes on, whereas an unknown type or an absurd
 * length ends it as Broken.
 */
#include "common/wire/event_types.h"

#include <vector>

namespace qpwire {
namespace {

// No agent writes a field this long; a length beyond it is taken for a broken stream.
constexpr uint32_t kMaxFieldLength = 1u << 24;

enum class Item { Conference, Flags, Status, Text, Size };

// The payload after the source, by type; false for a number outside the event types.
bool PayloadOf(uint32_t type, std::vector<Item>* items)
{
    using enum Item;
    // The order within each list is the order on the wire, since ReadEventFrame reads the items as
    // listed.
    switch (type) {
    case QP_EVENT_INVALID_RECIPIENT: case QP_EVENT_LOGGED_IN_ELSEWHERE: case QP_EVENT_CONNECTION_LOST:
    case QP_EVENT_CONNECT_WAITING:
        *items = {};
        return true;
    case QP_EVENT_UNDELIVERABLE: case QP_EVENT_CONFERENCE_CLOSED: case QP_EVENT_TYPING:
    case QP_EVENT_NOT_TYPING: case QP_EVENT_INVITE_NOTIFY: case QP_EVENT_REJECTED:
        *items = {Conference};
        return true;
    case QP_EVENT_STATUS_CHANGE: *items = {Status, Text}; return true;
    case QP_EVENT_JOINED: case QP_EVENT_LEFT: *items = {Conference, Flags}; return true;
    case QP_EVENT_MESSAGE: case QP_EVENT_AUTO_REPLY: *items = {Conference, Flags, Text}; return true;
    case QP_EVENT_FILE: *items = {Conference, Flags, Text, Size}; return true;
    case QP_EVENT_INVITE: *items = {Conference, Text}; return true;
    default:
        // The numbers of the range no one writes (104, 110, 111, 116) carry nothing.
        if (type < kEventFirstType || type > kEventLastType) return false;
        *items = {};
        return true;
    }
}

// The reads check no bounds themselves: each must follow a Have for at least as many bytes.
class Cursor {
  public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    // Subtracting cannot wrap while at_ stays within the bytes, whereas at_ + n could overflow for
    // a huge n.
    bool Have(size_t n) const { return bytes_.size() - at_ >= n; }
    uint32_t Le32()
    {
        uint32_t v = 0;
        // Goes from the highest byte down, so 67 00 00 00 (hex) gives 103. The cast keeps bytes
        // from 0x80 up from being sign-extended.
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
        // Moves past all n bytes even when a zero comes earlier, so the next field starts where
        // the length says.
        at_ += n;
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

// ReadEventFrame does not consult this: it returns Frame for 104 or 120 with a source alone, so a
// caller that wants those refused must ask here.
bool AgentSendsEvent(uint32_t type)
{
    switch (type) {
    case QP_EVENT_INVALID_RECIPIENT: case QP_EVENT_UNDELIVERABLE: case QP_EVENT_STATUS_CHANGE:
    case QP_EVENT_CONFERENCE_CLOSED: case QP_EVENT_JOINED: case QP_EVENT_LEFT: case QP_EVENT_MESSAGE:
    case QP_EVENT_FILE: case QP_EVENT_TYPING: case QP_EVENT_NOT_TYPING: case QP_EVENT_LOGGED_IN_ELSEWHERE:
    case QP_EVENT_CONNECTION_LOST: case QP_EVENT_INVITE: case QP_EVENT_INVITE_NOTIFY: case QP_EVENT_REJECTED:
    case QP_EVENT_AUTO_REPLY:
        return true;
    default: return false;
    }
}

EventRead ReadEventFrame(std::string_view bytes, size_t* used, Event* frame, uint32_t* code)
{
    *frame = Event{};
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
        // Checked before waiting for the bytes; otherwise a length of 0xFFFFFFF0 would yield
        // NeedMore until 4 GB had come.
        if (length > kMaxFieldLength) {
            *broken = true;
            // True means only that no more bytes are needed; the caller must look at `broken`.
            return true;
        }
        const bool tooLong = limit != 0 && length > limit;
        // The first violation decides the code, and it is set before the wait below so that
        // NeedMore can carry it.
        if (tooLong && *code == 0) *code = rejectCode;
        if (!in.Have(length)) return false;
        if (tooLong) {
            in.Skip(length);
            return true;
        }
        // A length of 1, a lone terminator, is a present but empty text.
        if (present != nullptr) *present = length > 0;
        *out = in.Text(length);
        return true;
    };

    bool broken = false;
    if (!counted(kEventMaxSource, QP_ERR_TEXT_TOO_LONG, &frame->source, nullptr, &broken)) return EventRead::NeedMore;
    for (Item item : items) {
        if (broken) break;
        switch (item) {
        case Item::Conference: {
            if (!in.Have(4)) return EventRead::NeedMore;
            const uint32_t length = in.Le32();
            if (length > kMaxFieldLength) return EventRead::Broken;
            // The identity must match exactly; a shorter one is rejected like a longer one.
            if (length != kEventIdentityLength && *code == 0) *code = kEventBadIdentity;
            if (!in.Have(length)) return EventRead::NeedMore;
            if (length != kEventIdentityLength) {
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
    if (broken) return EventRead::Broken;
    *used = in.At();
    return *code != 0 ? EventRead::Rejected : EventRead::Frame;
}

}  // namespace qpwire
