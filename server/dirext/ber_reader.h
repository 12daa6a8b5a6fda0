// The bounded BER reader of the event decoders: elements are taken from the front of the bytes left, each
// tag compared byte for byte and each length checked against what is left. Definite lengths only (short
// form, or long form of 1 to 4 bytes); an indefinite or longer length is refused like a truncated element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/dirext/dirext_event_data.h"

namespace qpdirext {

class Reader {
  public:
    Reader() = default;
    Reader(const unsigned char* data, size_t size) : p_(data), n_(size) {}
    explicit Reader(const EVT_BerReader& cursor) : p_(cursor.data), n_(cursor.data ? cursor.size : 0) {}
    EVT_BerReader cursor() const { return {p_, n_}; }

    bool AtEnd() const { return n_ == 0; }
    int PeekTag() const { return n_ ? p_[0] : -1; }
    std::string_view Bytes() const { return {reinterpret_cast<const char*>(p_), n_}; }

    // The next element, which must carry `tag`; its contents into `content`.
    bool Take(int tag, Reader& content)
    {
        if (n_ < 2 || p_[0] != tag) return false;
        size_t length = p_[1], at = 2;
        if (length & 0x80) {
            const size_t count = length & 0x7F;
            if (count == 0 || count > 4 || n_ - 2 < count) return false;
            length = 0;
            for (size_t i = 0; i < count; ++i)
                length = (length << 8) | p_[2 + i];
            at += count;
        }
        if (length > n_ - at) return false;
        content = Reader(p_ + at, length);
        p_ += at + length;
        n_ -= at + length;
        return true;
    }
    // An INTEGER (or an element of `tag` with integer contents) of 1 to 5 bytes, taken modulo 2^32 by
    // the 32-bit fields that receive it.
    template <typename T>
    bool Number(T& out, int tag = 0x02)
    {
        Reader content;
        if (!Take(tag, content) || content.n_ == 0 || content.n_ > 5) return false;
        int64_t value = static_cast<signed char>(content.p_[0]);
        for (size_t i = 1; i < content.n_; ++i)
            value = value * 256 + content.p_[i];
        out = static_cast<T>(value);
        return true;
    }

  private:
    const unsigned char* p_ = nullptr;
    size_t n_ = 0;
};

// Stores `rc` as the session's result code (when there is a session) and returns it.
int StoreResult(LDAP* ld, int rc);

}  // namespace qpdirext
