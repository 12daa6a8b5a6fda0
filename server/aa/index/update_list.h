// A month's update list (YYYYMM.up1): every conversation stored or removed appends one record, and the index
// update replays the records into the month index and then takes them out of the file (appends may go on
// meanwhile: the reader keeps its own offset). Records are text lines with
// binary runs; the item info inside is enciphered with the text-cipher key 2 and base64-encoded. Every
// operation holds the list lock. Results are index-layer codes; without a stream 0x8000f039.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "search/ksift.h"
#include "server/aa/store/shared_object.h"

namespace updlist {
inline constexpr int kAdd = 1;
inline constexpr int kRemove = 2;
inline constexpr IndexLayerStatus kMalformed = idx::Failure(idx::kClassShared, idx::kMissingOrMalformed);
inline constexpr IndexLayerStatus kCipher = idx::Failure(idx::kClassShared, idx::kItemCipher);
inline constexpr IndexLayerStatus kNoMemory = idx::Failure(idx::kClassShared, idx::kNoMemory);
}  // namespace updlist

// One record of the list.
struct UpdateRecord {
    int kind = 0;  // updlist::kAdd or updlist::kRemove
    std::vector<uint8_t> group, item, itemInfo;
};

class KSIdxJobs : public CSharedObj {
  public:
    KSIdxJobs();
    ~KSIdxJobs() override;

    // Keeps a reference to `stream` and moves to its end. 0x8000f0ae for null.
    IndexLayerStatus Attach(IStream* stream);
    IndexLayerStatus Rewind();
    IndexLayerStatus SeekEnd();
    // Empties the file.
    IndexLayerStatus Truncate();
    // Appends an add (remove) record in one write and puts it on the disk (with `sync` false it is left to
    // a later Sync, so that several records share one). 0x8000f109 when the cipher fails, or the stream's
    // failure (a partial record may then stay behind; the reader skips it).
    IndexLayerStatus WriteAdd(const uint8_t* group, uint16_t g, const uint8_t* item, uint16_t i,
                              const uint8_t* itemInfo, uint16_t l, bool sync = true);
    IndexLayerStatus WriteRemove(const uint8_t* group, uint16_t g, const uint8_t* item, uint16_t i);
    // Puts every record written so far on the disk: 0 or the stream's failure.
    IndexLayerStatus Sync();
    // True when the list holds no byte (or has no stream).
    bool Empty();
    // The bytes the reader has taken since the last Rewind: the records it read end there. Appends meanwhile
    // go after whatever the reader has not reached; they never move it.
    uint64_t Consumed();
    // Takes the first `upTo` bytes (the records a replay read) out of the list and keeps the rest, appended
    // meanwhile. With no rest the file is emptied. Otherwise `replace` gets the rest and answers a stream
    // on a file that holds exactly it and has taken the list's name (made whole on the disk first, so a
    // crash leaves the old list or the new one), and the list goes on in it. Appends wait meanwhile.
    using ListReplacer = std::function<IndexLayerStatus(const std::vector<uint8_t>& rest, IStream** replacement)>;
    IndexLayerStatus DropFront(uint64_t upTo, const ListReplacer& replace);
    // The next record from the current position: 0 with *record filled; 1 when none follows; 0x8000f039 for a
    // malformed or cut-off record (the next call goes on after it); 0x8000f109 when its item info does not
    // decipher; the stream's failure.
    IndexLayerStatus ReadRecord(UpdateRecord* record);

  private:
    int NextByte();
    bool Refill();
    IndexLayerStatus Expect(const char* text, uint32_t n, uint32_t limit = 20);
    void ReadTag(char* buffer, uint32_t size);
    uint32_t ReadNumber();
    IndexLayerStatus ReadBytes(std::vector<uint8_t>* out, uint32_t n);
    IndexLayerStatus ReadBody(UpdateRecord* record);
    IndexLayerStatus Append(const std::vector<uint8_t>& bytes, bool sync);

    IStream* stream_ = nullptr;
    uint64_t readAt_ = 0;  // the file offset the next refill reads from
    uint32_t readIndex_ = 0;
    uint32_t inBuffer_ = 0;
    HRESULT readFailure_ = 0;
    uint8_t buffer_[4096] = {};
    IndexLock listLock_;
};

// Enciphers `n` bytes of item info as the list stores them (base64 of Blowfish under key 2, zero padded);
// and back. 0 or 0x8000f109.
IndexLayerStatus UpdateListEncipher(const uint8_t* data, uint32_t n, std::vector<char>* text);
IndexLayerStatus UpdateListDecipher(const char* text, uint32_t textLength, uint32_t n, std::vector<uint8_t>* out);
// The length of the enciphered text of n bytes.
uint32_t UpdateListCipherLength(uint32_t n);
