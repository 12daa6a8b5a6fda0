// Date patterns: writes a date record as text by a pattern of letters (see date_pattern.h).
#include "server/base/date_pattern.h"

#include <algorithm>
#include <cstring>

#include "server/base/result_codes.h"

namespace {

// Year offsets of the local eras, chosen by the first letter of the calendar code. A code beginning "C"
// keeps the year as it is.
int EraOffset(KTRD_NAMES names)
{
    // Reads the table without a null check: `Write` asks for an era only when names exist. Only
    // the first letter counts, so with a code beginning "J" 2024 becomes 2024 - 1988 = 36.
    const char* code = names[KTRD_NAME_CALENDAR_CODE];
    if (code == nullptr) return 0;
    switch (code[0]) {
        case 'A':
            return -579;
        case 'H':
            return 3760;
        case 'J':
            return -1988;
        case 'K':
            return 2333;
        default:
            return 0;
    }
}

// Appends to a caller's buffer, keeping one byte for the NUL.
class PatternOutput {
  public:
    // Writes the NUL at once, so the buffer must be non-null and hold at least one byte;
    // `KtrdFormatDatim` checks both first.
    PatternOutput(char* out, size_t size) : out_(out), size_(size) { out_[0] = '\0'; }

    size_t length() const { return length_; }
    // Cannot wrap below 0, because each append checks the room first and so keeps `length_` at or
    // below `size_ - 1`.
    size_t room() const { return size_ - 1 - length_; }

    void Char(char c)
    {
        if (room() == 0) return;
        out_[length_++] = c;
        out_[length_] = '\0';
    }
    // A name, cut to the room left.
    void Text(const char* text)
    {
        if (text == nullptr) return;
        const size_t n = std::min(std::strlen(text), room());
        std::memcpy(out_ + length_, text, n);
        length_ += n;
        out_[length_] = '\0';
    }
    // A number with the prefix's padding ('%' a "0", '$' a space) below 10, or two digits always when
    // `twoDigits` is set. Nothing unless the room holds two characters (four from 100 on) and the number.
    void Number(unsigned value, char prefix, bool twoDigits = false)
    {
        // The digits are collected lowest first and written out backwards; the do-while makes the
        // value 0 still give one digit.
        char digits[16];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        const bool wide = n >= 3;
        char pad = '\0';
        if (n == 1) {
            if (twoDigits || prefix == '%')
                pad = '0';
            else if (prefix == '$')
                pad = ' ';
        }
        const size_t needed = static_cast<size_t>(n) + (pad != '\0' ? 1 : 0);
        // A number is written whole or left out. With room for one character even a single digit
        // is dropped, and 987 needs room for four although it takes three.
        if (room() < (wide ? 4u : 2u) || room() < needed) return;
        if (pad != '\0') Char(pad);
        while (n > 0)
            Char(digits[--n]);
    }

  private:
    char* out_;
    size_t size_;
    size_t length_ = 0;
};

// Walks a pattern once and sends its parts to the output. The date and the output are held by
// reference, so both must outlive the writer.
class PatternWriter {
  public:
    PatternWriter(const DATIM& date, KTRD_NAMES names, PatternOutput& out)
        : date_(date), names_(names), out_(out)
    {
    }

    // Looking one character past a prefix is harmless at the pattern's end, where it finds the
    // NUL, matches no letter and the prefix is written as plain text.
    void Write(const char* pattern)
    {
        for (const char* p = pattern; *p != '\0' && out_.room() > 0;) {
            const char c = *p;
            if (c == '!') {
                const char* letter = p + 1;
                char prefix = '\0';
                if (*letter == '$' || *letter == '%') prefix = *letter++;
                if (*letter == '0' || *letter == '4' || *letter == '5') {
                    // Without names the "!" is still consumed, but the letter is written in its
                    // ordinary form.
                    Letter(*letter, prefix, names_ != nullptr);
                    p = letter + 1;
                    continue;
                }
            } else if ((c == '%' || c == '$') && IsNumberOrName(p[1])) {
                Letter(p[1], c, false);
                p += 2;
                continue;
            } else if (IsLetter(c)) {
                Letter(c, '\0', false);
                ++p;
                continue;
            }
            // Also reached by a prefix that no suitable letter follows: "!3" gives "!" and then
            // the month name, and "%%5" gives "%" and then the padded year.
            out_.Char(c);
            ++p;
        }
    }

  private:
    // Letters that accept "%" or "$". "#" and "\" are not among them, so "%#" gives a percent sign
    // and then the week number.
    static bool IsNumberOrName(char c) { return (c >= '0' && c <= '9') || c == '&'; }
    static bool IsLetter(char c) { return IsNumberOrName(c) || c == '#' || c == '\\'; }

    void Name(int slot)
    {
        if (names_ != nullptr) out_.Text(names_[slot]);
    }

    unsigned Year(bool era) const
    {
        int year = date_.wYear;
        if (era) year += EraOffset(names_);
        // An era offset can take an early year below 0 (500 - 579 = -79); it is held at 0 because
        // the result is unsigned.
        return year < 0 ? 0u : static_cast<unsigned>(year);
    }

    void Letter(char letter, char prefix, bool era)
    {
        const bool pm = date_.bHour > 11;
        const bool shortForm = prefix == '%';
        // The remainder keeps the name index inside its twelve slots even for a month field above
        // 11; 12 counts as the first month.
        const int month = date_.bMonth % 12;
        switch (letter) {
            case '1':
                out_.Number(date_.bDay, prefix);
                break;
            case '2':
                out_.Number(month + 1u, prefix);
                break;
            case '3':
                // Month 2 reads slot 2 for the long name and 19 + 2 = 21 for the short one.
                Name((shortForm ? KTRD_NAME_SHORT_MONTH : KTRD_NAME_LONG_MONTH) + month);
                break;
            case '4':
                out_.Number(Year(era), prefix);
                break;
            case '5': {
                const unsigned year = Year(era);
                // 2005 gives "05", but a whole year of 9 or less, as a local era can have, stays
                // one digit unless a prefix pads it.
                out_.Number(year % 100, prefix, year > 9);
                break;
            }
            case '6':
                // The weekday is worked out from the date, so the record's own weekday field has
                // no effect here.
                Name((shortForm ? KTRD_NAME_SHORT_WEEKDAY : KTRD_NAME_LONG_WEEKDAY) + KtrdWeekDay(&date_));
                break;
            case '7':
                out_.Number(date_.bHour, prefix);
                break;
            case '8':
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                out_.Number(date_.bHour % 12 == 0 ? 12u : date_.bHour % 12u, prefix);
                break;
            case '9':
                // Two digits are forced here, so even "$9" pads with a zero: minute 5 is "05".
                out_.Number(date_.bMinute, prefix, true);
                break;
            case '&':
                out_.Number(date_.bSecond, prefix);
                break;
            case '#':
                out_.Number(static_cast<unsigned>(KtrdWeekNum(&date_)), prefix);
                break;
            case '0':
                // The era is tested first, so "!%0" gives the era marker and not the short one.
                if (era)
                    Name(pm ? KTRD_NAME_ERA_PM : KTRD_NAME_ERA_AM);
                else if (shortForm)
                    Name(pm ? KTRD_NAME_SHORT_PM : KTRD_NAME_SHORT_AM);
                else
                    Name(pm ? KTRD_NAME_PM : KTRD_NAME_AM);
                break;
            case '\\':
                Name(KTRD_NAME_NOT_AVAILABLE);
                break;
            default:
                break;
        }
    }

    const DATIM& date_;
    KTRD_NAMES names_;
    PatternOutput& out_;
};

}  // namespace

size_t KtrdFormatDatim(const char* pattern, const DATIM* date, char* out, size_t size, KTRD_NAMES names,
                       uint32_t flags)
{
    if (out == nullptr || size == 0) return 0;
    // Built before the pattern and date are checked, so that a null one still leaves an empty
    // string in the buffer.
    PatternOutput output(out, size);
    if (pattern == nullptr || date == nullptr) return 0;
    PatternWriter(*date, names, output).Write(pattern);
    return output.length();
}

RESULT KtrdFormatSecs(const char* pattern, uint32_t secs, char* out, size_t size, KTRD_NAMES names,
                      KTRD_TZ tz, size_t* length, uint32_t flags)
{
    // Both results are cleared before anything can fail, so an early return leaves length 0 and,
    // if there is a buffer, an empty text.
    if (length != nullptr) *length = 0;
    if (out != nullptr && size > 0) out[0] = '\0';
    if (pattern == nullptr || out == nullptr) return KTRMM_ERR_MEMORY;
    DATIM date{};
    const RESULT rc = KtrdateSecs2Date(secs, &date, tz);
    if (rc != QP_OK) return rc;
    // A size of 0 with a non-null buffer is not an error: nothing is written, the length is 0 and
    // the call succeeds.
    const size_t written = KtrdFormatDatim(pattern, &date, out, size, names, flags);
    if (length != nullptr) *length = written;
    return QP_OK;
}
