// Writing and reading word records and word-list index records.
#include "search/index/word_records.h"

#include "search/index/comp_number.h"
#include "search/index/index_format.h"
#include "search/index/index_io.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

using namespace ksift::index;

// Writes the high byte first whatever the machine's byte order; `out` needs two bytes per
// character.
void PutChars(std::uint8_t* out, const unsigned short* chars, int count)
{
    for (int i = 0; i < count; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(chars[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(chars[i]);
    }
}

// `count` UTF-16BE characters at `bytes` into `out`; with `scramble`, unscrambled on the way as
// ByteScrambler2 from `start` would unscramble them in place (the bytes stay as they are). Four
// characters a step: the word-list index's records are decoded by the hundred thousand.
void GetChars(std::uint16_t* out, const std::uint8_t* bytes, std::uint32_t count, bool scramble,
              std::uint32_t start)
{
    // Shared by both loops, so the plain loop goes on where the wide one stops: it takes the last
    // 0 to 3 characters, or all of them on a big-endian machine.
    std::uint32_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
        for (; i + 4 <= count; i += 4) {
            std::uint64_t v = 0;
            std::memcpy(&v, bytes + 2 * i, 8);
            // The keys belong to byte positions, so they are applied before the bytes are swapped.
            // The step at character 4 starts at byte 8, with the key start + 8 * kScrambleStep.
            if (scramble) v ^= ScrambleKeys8(start + 2 * i * kScrambleStep);
            // Swaps the two bytes within each 16-bit lane: the stored bytes 00 41 load as 4100 hex
            // and become 0041.
            v = (v >> 8 & kLowBytes) | (v & kLowBytes) << 8;
            std::memcpy(out + i, &v, 8);
        }
    }
    for (; i < count; ++i) {
        auto high = bytes[2 * i];
        auto low = bytes[2 * i + 1];
        if (scramble) {
            high ^= static_cast<std::uint8_t>(start + 2 * i * kScrambleStep);
            low ^= static_cast<std::uint8_t>(start + (2 * i + 1) * kScrambleStep);
        }
        out[i] = static_cast<std::uint16_t>(high << 8 | low);
    }
}

// Writes a compressed length and the record after it; adds both sizes to *bytes.
HRESULT WriteWithLength(BUFFIO_TAG* out, const std::uint8_t* record, int length, std::uint32_t* bytes)
{
    // The total grows only after both writes succeed; a one-byte length field and a 20-byte record
    // add 21.
    char field[kCompNumberMaxBytes];
    int fieldSize = 0;
    makecompnumb(field, &fieldSize, static_cast<unsigned long>(length));
    if (const HRESULT hr = WriteExact(out, field, static_cast<ULONG>(fieldSize)); FAILED(hr)) return hr;
    if (const HRESULT hr = WriteExact(out, record, static_cast<ULONG>(length)); FAILED(hr)) return hr;
    *bytes += static_cast<std::uint32_t>(fieldSize + length);
    return KS_OK;
}

// The bytes a length field takes after its first byte.
std::uint32_t LengthFieldMore(std::uint8_t first, int format)
{
    // The two formats differ only in the longest form: with both top bits set, three bytes follow
    // in the old one and four otherwise.
    const int form = first >> 6;
    return form < 3 ? static_cast<std::uint32_t>(form) : format == kCompNumberFormatOld ? 3u : 4u;
}

// The record length of the field in `field` (1 + `more` bytes) when it is sound and the record fits
// in the `left` bytes the field starts (the caller checked that the field does).
bool TakeRecordLength(const std::uint8_t* field, std::uint32_t more, std::uint32_t left, int format,
                      std::uint32_t* value)
{
    std::size_t pos = 0;
    if (!ReadCompNumber(field, 1 + more, &pos, format, value)) return false;
    // The subtraction cannot wrap, because callers have checked that the field fits. With 30 bytes
    // left and a one-byte field, the record may have up to 29.
    return *value != 0 && *value <= static_cast<std::uint32_t>(kWordRecordMax) && *value <= left - 1 - more;
}

// Reads a compressed record length and the record into `record`, never past `left` bytes.
// *total receives the bytes taken (length field and record).
HRESULT ReadWithLength(BUFFIO_TAG* in, std::uint32_t left, int format, std::uint8_t* record,
                       std::uint32_t* length, std::uint32_t* total, HRESULT bad)
{
    // `record` must have room for kWordRecordMax bytes, the most that TakeRecordLength lets
    // through. *length and *total are set only on success.
    std::uint8_t field[kCompNumberMaxBytes];
    // Comes first because left - 1 below would wrap around for 0.
    if (left == 0) return bad;
    if (const HRESULT hr = ReadExact(in, field, 1, bad); FAILED(hr)) return hr;
    const std::uint32_t more = LengthFieldMore(field[0], format);
    if (more > left - 1) return bad;
    if (const HRESULT hr = ReadExact(in, field + 1, more, bad); FAILED(hr)) return hr;
    std::uint32_t value = 0;
    if (!TakeRecordLength(field, more, left, format, &value)) return bad;
    if (const HRESULT hr = ReadExact(in, record, value, bad); FAILED(hr)) return hr;
    *length = value;
    *total = 1 + more + value;
    return KS_OK;
}

// The word-list index record of `length` bytes at `record`.
HRESULT TakeWLIRecord(KS_WLI_STATE* s, const std::uint8_t* record, std::uint32_t length)
{
    std::size_t pos = 0;
    if (!ReadCompNumber(record, length, &pos, s->format, &s->wordOffset) ||
        !ReadCompNumber(record, length, &pos, s->format, &s->recordNumber))
        return KS_E_IDX_WLI_RECORD;
    // No character count is stored; whatever follows the two numbers is text. A 14-byte record
    // with 4 bytes of numbers holds 5 characters.
    const auto count = static_cast<std::uint32_t>((length - pos) / 2);
    if (count > static_cast<std::uint32_t>(kWordCharsMax)) return KS_E_IDX_WLI_RECORD;
    // The scrambling starts from the record's length, the same value the writer passed, so the
    // length must be known before the text can be read.
    GetChars(s->word, record + pos, count, s->scramble != 0, length);
    s->word[count] = 0;
    s->wordLength = count;
    return KS_INDEX_OK;
}

}  // namespace

// Lays out a record as five numbers, the prefix length and the characters after the prefix;
// `chars` points at that remainder, not at the whole word. `buf` must hold kWordRecordMax bytes.
HRESULT KSCmpCompressWordRec(int* length, char* buf, const unsigned short* chars, int count, int prefix,
                             int scramble, int, unsigned long flags, unsigned long hits, unsigned long offset,
                             unsigned long size, unsigned long type, int)
{
    // The prefix length is stored in a single byte, hence the limit of 255.
    if (count < 0 || prefix < 0 || prefix > 255 || prefix + count > kWordCharsMax)
        return KS_E_IDX_WORD_TOO_LONG;
    const std::uint32_t numbers[] = {static_cast<std::uint32_t>(flags), static_cast<std::uint32_t>(hits),
                                     static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size),
                                     static_cast<std::uint32_t>(type)};
    // The size is worked out before anything is written, so a record that is too long leaves `buf`
    // untouched. Five characters and 7 bytes of numbers make 1 + 10 + 7 = 18.
    int total = 1 + 2 * count;
    for (const std::uint32_t n : numbers)
        total += CompNumberSize(n);
    if (total > kWordRecordMax) return KS_E_IDX_WORD_TOO_LONG;
    int pos = 0;
    for (const std::uint32_t n : numbers)
        makecompnumb(buf, &pos, n);
    buf[pos++] = static_cast<char>(prefix);
    auto* text = reinterpret_cast<std::uint8_t*>(buf) + pos;
    PutChars(text, chars, count);
    pos += 2 * count;
    // Just the characters are scrambled. The start value is the full record length, since `pos`
    // has already moved past the text, and a reader knows it from the length field.
    if (scramble) ByteScrambler2(text, static_cast<ULONG>(2 * count), static_cast<ULONG>(pos));
    *length = pos;
    return KS_OK;
}

// Writes a word record sharing a prefix with the one before it and, when enough bytes have gone
// by, an index record pointing to it. `w` carries the previous text and the running totals, so one
// object must serve the whole list.
HRESULT KSCmpWriteWordRec(KS_WORD_RECORD* w)
{
    if (w == nullptr || w->wordOut == nullptr) return KS_E_IDX_NULL;
    if (w->wordLength > static_cast<std::uint32_t>(kWordCharsMax)) return KS_E_IDX_WORD_TOO_LONG;
    // Counted before writing, so record numbers in the index start at 1.
    ++w->records;
    w->hitTotal += w->hits;
    const bool sameText = w->wordLength == w->writerPreviousLength &&
                          std::equal(w->word, w->word + w->wordLength, w->writerPrevious);
    // An index record waits until the text changes, so it points to the first of several records
    // with the same text.
    const bool indexDue = w->untilIndex <= 0 && !sameText && w->indexOut != nullptr;
    // Forces a prefix of 0, so the record that the index points to holds its whole text and can be
    // decoded without the one before it.
    if (indexDue) w->writerPreviousLength = 0;

    std::uint32_t prefix = 0;
    const std::uint32_t shared = std::min({w->wordLength, w->writerPreviousLength, 255u});
    while (prefix < shared && w->word[prefix] == w->writerPrevious[prefix])
        ++prefix;
    w->prefixUsed = prefix;

    int length = 0;
    if (const HRESULT hr = KSCmpCompressWordRec(&length, reinterpret_cast<char*>(w->record), w->word + prefix,
                                                static_cast<int>(w->wordLength - prefix),
                                                static_cast<int>(prefix), w->scramble, 0, w->flags, w->hits,
                                                w->hitOffset, w->hitLength, w->wordType, 0);
        FAILED(hr))
        return hr;
    std::copy(w->word, w->word + w->wordLength, w->writerPrevious);
    w->writerPreviousLength = w->wordLength;

    // Taken before the write moves wordBytes on, so the index points at the record's length field.
    const std::uint32_t recordOffset = w->wordBytes;
    if (const HRESULT hr = WriteWithLength(w->wordOut, w->record, length, &w->wordBytes); FAILED(hr))
        return hr;
    w->lastLength = static_cast<std::uint32_t>(length);
    // Counts record bytes without their length fields and may go below zero. With an interval of
    // 1000 and 20-byte records, the next index record is due after 50 records.
    w->untilIndex -= length;
    if (!indexDue) return KS_INDEX_OK;

    // Replaces the subtraction above, so the indexed record itself does not count toward the next
    // interval.
    w->untilIndex = w->interval;
    std::uint8_t index[kWordRecordMax];
    int pos = 0;
    makecompnumb(reinterpret_cast<char*>(index), &pos, recordOffset);
    makecompnumb(reinterpret_cast<char*>(index), &pos, w->records);
    PutChars(index + pos, w->word, static_cast<int>(w->wordLength));
    const int indexLength = pos + 2 * static_cast<int>(w->wordLength);
    // As in a word record, the total length is the start value; TakeWLIRecord passes the same
    // number when it unscrambles.
    if (w->scramble) ByteScrambler2(index + pos, 2 * w->wordLength, static_cast<ULONG>(indexLength));
    if (const HRESULT hr = WriteWithLength(w->indexOut, index, indexLength, &w->indexBytes); FAILED(hr))
        return hr;
    ++w->indexRecords;
    return KS_INDEX_OK;
}

// Copies just the word and its numbers. The streams, counters and previous text of `to` stay as
// they are, so a record that was read can be handed to a writer in mid-list.
HRESULT KSCmpCopyWordRecord(const KS_WORD_RECORD* from, KS_WORD_RECORD* to)
{
    if (from == nullptr || to == nullptr) return KS_E_IDX_NULL;
    to->hits = from->hits;
    to->hitOffset = from->hitOffset;
    to->hitLength = from->hitLength;
    to->wordLength = std::min(from->wordLength, static_cast<std::uint32_t>(kWordCharsMax));
    to->flags = from->flags;
    to->wordType = from->wordType;
    std::copy(from->word, from->word + to->wordLength, to->word);
    to->word[to->wordLength] = 0;
    return KS_INDEX_OK;
}

// Reads the next record and rebuilds its text on top of the one still in `r->word`, so `r` must be
// kept unchanged between calls. KS_E_IDX_END reports the regular end of the records.
HRESULT KSGetWordRecord(KS_WORD_RECORD* r)
{
    if (r == nullptr || r->stream == nullptr) return KS_E_IDX_NULL;
    if (r->consumed >= r->wordsLength) return KS_E_IDX_END;
    std::uint32_t length = 0;
    std::uint32_t total = 0;
    if (const HRESULT hr = ReadWithLength(r->stream, r->wordsLength - r->consumed, r->format, r->record,
                                          &length, &total, KS_E_IDX_WORD_RECORD);
        FAILED(hr))
        return hr;
    std::size_t pos = 0;
    std::uint32_t numbers[5];
    for (std::uint32_t& n : numbers)
        if (!ReadCompNumber(r->record, length, &pos, r->format, &n)) return KS_E_IDX_WORD_RECORD;
    if (pos >= length) return KS_E_IDX_WORD_RECORD;
    const std::uint32_t prefix = r->record[pos++];
    // A prefix can only reuse characters that the previous word had.
    if (prefix > r->wordLength) return KS_E_IDX_DAMAGED;
    const auto count = static_cast<std::uint32_t>((length - pos) / 2);
    if (prefix + count > static_cast<std::uint32_t>(kWordCharsMax)) return KS_E_IDX_WORD_RECORD;
    // The first `prefix` characters stay in place and the rest is overwritten: after "search", a
    // prefix of 6 with "ed" gives "searched".
    GetChars(r->word + prefix, r->record + pos, count, r->scramble != 0, length);
    r->previousLength = r->wordLength;
    r->wordLength = prefix + count;
    r->word[r->wordLength] = 0;
    ++r->records;
    r->lastLength = length;
    r->flags = numbers[0];
    r->hits = numbers[1];
    r->hitOffset = numbers[2];
    r->hitLength = numbers[3];
    r->wordType = numbers[4];
    r->attributes = ksift::index::WordAttributes(r->flags);

    // Added in 64 bits, so a huge offset cannot wrap around and pass the check.
    if (std::uint64_t{r->hitOffset} + r->hitLength > r->hitsLength) return KS_E_IDX_DAMAGED;
    r->consumed += total;
    // A negative expected offset skips the check for one record, as is needed when reading starts
    // in mid-list; from then on each hit list must begin where the last one ended.
    if (r->expectedOffset >= 0 && r->hitOffset != r->expectedOffset) return KS_E_IDX_DAMAGED;
    r->expectedOffset = std::int64_t{r->hitOffset} + r->hitLength;
    return KS_INDEX_OK;
}

HRESULT KSGetWLIRec(KS_WLI_STATE* s)
{
    if (s == nullptr || s->stream == nullptr) return KS_E_IDX_NULL;
    if (s->consumed >= s->length) return KS_E_IDX_END;
    std::uint32_t length = 0;
    std::uint32_t total = 0;
    if (const HRESULT hr = ReadWithLength(s->stream, s->length - s->consumed, s->format, s->record, &length,
                                          &total, KS_E_IDX_WLI_RECORD);
        FAILED(hr))
        return hr;
    // Moved on before decoding, as the stream has already passed the record even if its contents
    // turn out to be bad.
    s->consumed += total;
    return TakeWLIRecord(s, s->record, length);
}

// Does the same as KSGetWLIRec for an index held in memory. `packet` is the start of the whole
// index and s->consumed the offset into it; the record is decoded where it lies, without a copy in
// s->record.
HRESULT KSDecodeWLIRec(const std::uint8_t* packet, KS_WLI_STATE* s)
{
    if (s == nullptr || packet == nullptr) return KS_E_IDX_NULL;
    if (s->consumed >= s->length) return KS_E_IDX_END;
    const std::uint8_t* field = packet + s->consumed;
    const std::uint32_t left = s->length - s->consumed;
    const std::uint32_t more = LengthFieldMore(field[0], s->format);
    std::uint32_t length = 0;
    // The field must be known to lie within the remaining bytes before TakeRecordLength reads it.
    if (more > left - 1 || !TakeRecordLength(field, more, left, s->format, &length)) return KS_E_IDX_WLI_RECORD;
    s->consumed += 1 + more + length;
    return TakeWLIRecord(s, field + 1 + more, length);
}

namespace ksift::index {

// Keeps bits 0-1, 12-23 and 26 and adds marks for what is absent: no bit set in 16-22 sets bit 0,
// a clear bit 15 sets bit 24, a clear bit 23 sets bit 25. Flags 0 thus give 3000001 hex. The class
// and weight bits are left out, so changing them does not alter the attributes or the order built
// on them.
std::uint32_t WordAttributes(std::uint32_t f)
{
    std::uint32_t a = f & (0x3u | 0xFFFu << 12 | 1u << 26);
    if ((f & 0x7F0000u) == 0) a |= 1u;
    if (!(f & 0x8000u)) a |= 1u << 24;
    if (!(f & 0x800000u)) a |= 1u << 25;
    return a;
}

}  // namespace ksift::index
