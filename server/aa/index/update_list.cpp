// The update list's records: writer and reader agree on every byte.
#include "server/aa/index/update_list.h"

#include <cstring>
#include <string>

#include "server/base/blowfish.h"
#include "server/base/text_cipher.h"

using namespace updlist;

namespace {

// Keeps add and remove records in one stream: writers append at its end while a reader works
// forward from its own offset. WriteAdd and WriteRemove build a record in memory and pass it to
// Append. ReadRecord finds an opening tag and leaves the rest to ReadBody, whose parsers all draw
// on NextByte and its buffer. listLock_ guards the stream and the read state, and the parsers
// count on ReadRecord holding it. Consumed has to be asked before DropFront, which resets the read
// state.
constexpr IndexLayerStatus kNoStream = idx::Failure(idx::kClassShared, idx::kMissingOrMalformed);
constexpr IndexLayerStatus kBadArgument = idx::Failure(idx::kClassShared, idx::kBadArgument);
constexpr TextCipherKey kUpdateListKey = 2;

// Keys a session with the update list's key; false when it cannot be.
bool KeyForList(const BlowFishSessionGuard& cipher)
{
    return SelectSessionKey(cipher, kUpdateListKey) == 0;
}

void PutText(std::vector<uint8_t>* out, const std::string& text)
{
    out->insert(out->end(), text.begin(), text.end());
}

// "<tag len="shown">", the n bytes and "</tag>", each on its line.
void PutValue(std::vector<uint8_t>* out, const char* tag, uint32_t shown, const uint8_t* data, uint32_t n)
{
    PutText(out, std::string("<") + tag + " len=\"" + std::to_string(shown) + "\">\n");
    // The bytes go out unescaped and may hold angle brackets or line feeds, so the reader must
    // take them by count.
    out->insert(out->end(), data, data + n);
    PutText(out, std::string("\n</") + tag + ">\n");
}

bool IsTagByte(int c)
{
    // The range 'A' to 'z' also takes in the six characters between 'Z' and 'a', such as the
    // underscore. A space, a digit or NextByte's -1 ends a tag.
    return c == '/' || c == '<' || c == '>' || (c >= 'A' && c <= 'z');
}

}  // namespace

// A record shows only the plain length, so the reader works out how much base64 to take with the
// same sizing call the writer uses. 0 stands for a failure, which ReadBody returns as kCipher.
uint32_t UpdateListCipherLength(uint32_t n)
{
    BlowFishSessionGuard cipher;
    uint32_t size = 0;
    if (!KeyForList(cipher) || BlowFishEncryptBlockBS64(cipher.get(), nullptr, n, nullptr, &size) != 0)
        return 0;
    return size;
}

IndexLayerStatus UpdateListEncipher(const uint8_t* data, uint32_t n, std::vector<char>* text)
{
    BlowFishSessionGuard cipher;
    uint32_t size = 0;
    if (!KeyForList(cipher) || BlowFishEncryptBlockBS64(cipher.get(), nullptr, n, nullptr, &size) != 0)
        return kCipher;
    text->assign(size + 1, 0);
    size = static_cast<uint32_t>(text->size());
    if (BlowFishEncryptBlockBS64(cipher.get(), data, n, text->data(), &size) != 0) return kCipher;
    text->resize(size);
    return 0;
}

IndexLayerStatus UpdateListDecipher(const char* text, uint32_t textLength, uint32_t n, std::vector<uint8_t>* out)
{
    BlowFishSessionGuard cipher;
    if (!KeyForList(cipher)) return kCipher;
    // Four base64 characters give three bytes, and three more leave room for an incomplete last
    // group: 24 characters get 18 + 3 = 21 bytes.
    std::vector<uint8_t> plain(textLength / 4 * 3 + 3, 0);
    uint32_t decoded = 0;
    if (BlowFishDecryptBlockBS64(cipher.get(), text, textLength, plain.data(), &decoded) != 0 || decoded < n) {
        BlowFishWipe(plain.data(), plain.size());
        return kCipher;
    }
    // Zero padding to Blowfish's 8-byte blocks can make decoded larger than n: 13 bytes come back
    // as 16, and the first 13 are kept.
    out->assign(plain.begin(), plain.begin() + n);
    BlowFishWipe(plain.data(), plain.size());
    return 0;
}

KSIdxJobs::KSIdxJobs()
{
    listLock_.Init();
}

KSIdxJobs::~KSIdxJobs()
{
    if (stream_ != nullptr) stream_->Release();
    listLock_.Destroy();
}

IndexLayerStatus KSIdxJobs::Attach(IStream* stream)
{
    if (stream == nullptr) return kBadArgument;
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return guard.result();
    // The new reference is taken before the old one is given up, so attaching the stream already
    // held cannot free it in between.
    stream->AddRef();
    if (stream_ != nullptr) stream_->Release();
    stream_ = stream;
    readIndex_ = inBuffer_ = 0;
    readAt_ = 0;
    return stream_->Seek(0, 2, nullptr);
}

IndexLayerStatus KSIdxJobs::Rewind()
{
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return guard.result();
    if (stream_ == nullptr) return kNoStream;
    readIndex_ = inBuffer_ = 0;
    // A stored stream failure outlasts later good reads and ReadRecord keeps returning it, so a
    // new replay has to clear it here.
    readFailure_ = 0;
    readAt_ = 0;
    return 0;
}

IndexLayerStatus KSIdxJobs::SeekEnd()
{
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return guard.result();
    if (stream_ == nullptr) return kNoStream;
    readIndex_ = inBuffer_ = 0;
    ULARGE_INTEGER end = 0;
    const HRESULT hr = stream_->Seek(0, 2, &end);
    readAt_ = static_cast<uint64_t>(end);
    return hr;
}

IndexLayerStatus KSIdxJobs::Truncate()
{
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return guard.result();
    if (stream_ == nullptr) return kNoStream;
    readIndex_ = inBuffer_ = 0;
    readAt_ = 0;
    if (const HRESULT hr = stream_->SetSize(0); FAILED(hr)) return hr;
    return stream_->Commit(0);
}

bool KSIdxJobs::Empty()
{
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0 || stream_ == nullptr) return true;
    ULARGE_INTEGER end = 0;
    return FAILED(stream_->Seek(0, 2, &end)) || end == 0;
}

uint64_t KSIdxJobs::Consumed()
{
    IndexLockGuard guard(listLock_);
    // readAt_ counts what was fetched, so the unread part of the buffer comes off: after two
    // refills of 4096 with 1000 bytes used of the second, 8192 - 3096 = 5096.
    return readAt_ - (inBuffer_ - readIndex_);
}

IndexLayerStatus KSIdxJobs::DropFront(uint64_t upTo, const ListReplacer& replace)
{
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return guard.result();
    if (stream_ == nullptr) return kNoStream;
    ULARGE_INTEGER end = 0;
    if (const HRESULT hr = stream_->Seek(0, 2, &end); FAILED(hr)) return hr;
    const auto size = static_cast<uint64_t>(end);
    // Offsets shift once the front is gone, so the reader starts over at 0, even when a later step
    // fails.
    readIndex_ = inBuffer_ = 0;
    readAt_ = 0;
    if (size <= upTo) {
        if (const HRESULT hr = stream_->SetSize(0); FAILED(hr)) return hr;
        return stream_->Commit(0);
    }
    std::vector<uint8_t> rest(size - upTo);
    ULONG got = 0;
    if (HRESULT hr = stream_->Seek(static_cast<LARGE_INTEGER>(upTo), 0, nullptr); FAILED(hr)) return hr;
    if (HRESULT hr = stream_->Read(rest.data(), static_cast<ULONG>(rest.size()), &got); FAILED(hr)) return hr;
    // Replacing the file after a short read would lose records, so the old stream stays; it also
    // stays when replace fails.
    if (got != rest.size()) return kNoStream;
    IStream* replacement = nullptr;
    if (const IndexLayerStatus rc = replace(rest, &replacement); rc != 0) return rc;
    stream_->Release();
    // No AddRef here: the reference that replace hands out becomes the list's own, released later
    // like the one Attach takes.
    stream_ = replacement;
    return 0;
}

IndexLayerStatus KSIdxJobs::Sync()
{
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return guard.result();
    if (stream_ == nullptr) return kNoStream;
    return stream_->Commit(0);
}

IndexLayerStatus KSIdxJobs::Append(const std::vector<uint8_t>& bytes, bool sync)
{
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return guard.result();
    if (stream_ == nullptr) return kNoStream;
    // Always at the end, whatever the reader has reached; what it holds read ahead stays valid.
    if (const HRESULT hr = stream_->Seek(0, 2, nullptr); FAILED(hr)) return hr;
    if (const HRESULT hr = stream_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr); FAILED(hr))
        return hr;
    return sync ? stream_->Commit(0) : 0;
}

IndexLayerStatus KSIdxJobs::WriteAdd(const uint8_t* group, uint16_t g, const uint8_t* item, uint16_t i,
                                     const uint8_t* itemInfo, uint16_t l, bool sync)
{
    if ((group == nullptr && g != 0) || (item == nullptr && i != 0) || (itemInfo == nullptr && l != 0))
        return kBadArgument;
    std::vector<uint8_t> record;
    PutText(&record, "<additem>\n");
    PutValue(&record, "group", g, group, g);
    PutValue(&record, "item", i, item, i);
    // The reader refuses a length of zero, so empty item info is left out and the end tag follows
    // the item directly.
    if (l != 0) {
        std::vector<char> text;
        if (const IndexLayerStatus rc = UpdateListEncipher(itemInfo, l, &text); rc != 0) return rc;
        // The length shown is that of the plain item info; the enciphered text's follows from it.
        PutValue(&record, "iteminfo", l, reinterpret_cast<const uint8_t*>(text.data()),
                 static_cast<uint32_t>(text.size()));
    }
    PutText(&record, "</additem>\n");
    return Append(record, sync);
}

IndexLayerStatus KSIdxJobs::WriteRemove(const uint8_t* group, uint16_t g, const uint8_t* item, uint16_t i)
{
    if ((group == nullptr && g != 0) || (item == nullptr && i != 0)) return kBadArgument;
    std::vector<uint8_t> record;
    PutText(&record, "<removeitem>\n");
    PutValue(&record, "group", g, group, g);
    PutValue(&record, "item", i, item, i);
    PutText(&record, "</removeitem>\n");
    return Append(record, true);
}

bool KSIdxJobs::Refill()
{
    ULONG got = 0;
    // Append leaves the stream position at the end of the file, so each refill first seeks to the
    // reader's own offset.
    HRESULT hr = stream_->Seek(static_cast<LARGE_INTEGER>(readAt_), 0, nullptr);
    if (SUCCEEDED(hr)) hr = stream_->Read(buffer_, sizeof buffer_, &got);
    if (FAILED(hr)) readFailure_ = hr;
    readIndex_ = 0;
    inBuffer_ = FAILED(hr) ? 0 : got;
    readAt_ += inBuffer_;
    return inBuffer_ > 0;
}

int KSIdxJobs::NextByte()
{
    if (readIndex_ >= inBuffer_ && !Refill()) return -1;
    return buffer_[readIndex_++];
}

// Searches for text within the next limit + n bytes, which lets line feeds between elements pass:
// the 12 characters that open a group may end at most 32 bytes on. After a mismatch, matching
// restarts at 1 if the byte is the text's first character, otherwise at 0. That is enough only
// because no text searched for here repeats its first character. Bytes read stay consumed, even on
// failure.
IndexLayerStatus KSIdxJobs::Expect(const char* text, uint32_t n, uint32_t limit)
{
    uint32_t k = 0;
    for (uint32_t read = 0; read < limit + n; ++read) {
        const int c = NextByte();
        if (c < 0) return 1;
        if (c == static_cast<uint8_t>(text[k]))
            ++k;
        else
            k = c == static_cast<uint8_t>(text[0]) ? 1 : 0;
        if (k == n) return 0;
    }
    return 1;
}

// The caller has consumed the opening bracket and put it in buffer, so reading goes on behind it.
// A closing bracket is kept, while another ending byte is consumed and dropped: the item info tag
// thus ends before its space.
void KSIdxJobs::ReadTag(char* buffer, uint32_t size)
{
    uint32_t used = static_cast<uint32_t>(std::strlen(buffer));
    while (used + 1 < size) {
        const int c = NextByte();
        if (!IsTagByte(c)) break;
        buffer[used++] = static_cast<char>(c);
        if (c == '>') break;
    }
    buffer[used] = 0;
}

uint32_t KSIdxJobs::ReadNumber()
{
    uint64_t value = 0;
    for (int digits = 0; digits < 255; ++digits) {
        const int c = NextByte();
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Held at the maximum so that a huge number cannot wrap round to a small, believable
        // length: 4294967301 would otherwise come out as 5. ReadBody refuses the maximum, and also
        // the 0 that no digits give.
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

IndexLayerStatus KSIdxJobs::ReadBytes(std::vector<uint8_t>* out, uint32_t n)
{
    out->clear();
    out->reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int c = NextByte();
        if (c < 0) return kMalformed;
        out->push_back(static_cast<uint8_t>(c));
    }
    return 0;
}

// Needs r->kind set and the opening tag consumed. After a failure the reader stays where it
// stopped, and the next ReadRecord searches on from there.
IndexLayerStatus KSIdxJobs::ReadBody(UpdateRecord* r)
{
    auto expect = [this](const char* text) { return Expect(text, static_cast<uint32_t>(std::strlen(text))) == 0; };
    // Lengths are 16-bit: anything larger is no record of ours.
    auto length = [this](uint32_t* n) { return (*n = ReadNumber()) != 0 && *n <= 0xFFFF; };
    uint32_t g = 0, i = 0, l = 0;
    if (!expect("<group len=\"") || !length(&g) || !expect(">\n") || ReadBytes(&r->group, g) != 0 ||
        !expect("</group>"))
        return kMalformed;
    if (!expect("<item len=\"") || !length(&i) || !expect(">\n") || ReadBytes(&r->item, i) != 0 ||
        !expect("</item>"))
        return kMalformed;
    if (r->kind == kRemove) return expect("</removeitem>") ? 0 : kMalformed;
    char tag[256] = "<";
    if (!expect("<")) return kMalformed;
    // Either the record's end tag or the item info's tag may follow the item, so the tag is read
    // first and then compared.
    ReadTag(tag, sizeof tag);
    if (std::strcmp(tag, "</additem>") == 0) return 0;
    if (std::strcmp(tag, "<iteminfo") != 0) return kMalformed;
    if (!expect("len=\"") || !length(&l) || !expect(">\n")) return kMalformed;
    const uint32_t e = UpdateListCipherLength(l);
    if (e == 0) return kCipher;
    std::vector<uint8_t> text;
    if (ReadBytes(&text, e) != 0) return kMalformed;
    if (const IndexLayerStatus rc =
            UpdateListDecipher(reinterpret_cast<const char*>(text.data()), e, l, &r->itemInfo);
        rc != 0)
        return rc;
    return expect("</iteminfo>") && expect("</additem>") ? 0 : kMalformed;
}

IndexLayerStatus KSIdxJobs::ReadRecord(UpdateRecord* record)
{
    IndexLockGuard guard(listLock_);
    if (guard.result() != 0) return guard.result();
    if (stream_ == nullptr) return kNoStream;
    *record = UpdateRecord{};
    for (;;) {
        int c;
        // Bytes up to the next opening bracket are skipped, and unknown tags below too, which
        // carries the reader past the remains of a broken record.
        while ((c = NextByte()) >= 0 && c != '<') {
        }
        if (c < 0) return readFailure_ != 0 ? readFailure_ : 1;
        char tag[256] = "<";
        ReadTag(tag, sizeof tag);
        if (std::strcmp(tag, "<additem>") == 0)
            record->kind = kAdd;
        else if (std::strcmp(tag, "<removeitem>") == 0)
            record->kind = kRemove;
        else
            continue;
        const IndexLayerStatus rc = ReadBody(record);
        if (rc == 0 && readFailure_ != 0) return readFailure_;
        // ReadBody sees a failed read as missing data and calls the record malformed. The stored
        // stream failure replaces that code, so the caller can tell a bad record from an
        // unreadable stream.
        if (rc != 0 && readFailure_ != 0) return readFailure_;
        return rc;
    }
}
