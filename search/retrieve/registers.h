// Registers: the document sets query evaluation computes with, each document carrying a relevance
// word. Register is the reference-counted base (a weight of 101 means unweighted, 100 full weight,
// 0-99 the percentage applied on output and in OR); DocRegister the document-level register over a
// coded hit list and its relevance list; RegisterStack the evaluator's fixed stack of 100 slots;
// CPtrList a small list of pointers; RegCompare the order of sorted output. A register belongs to
// one search and one thread. Failures are returned as codes, never thrown.
#pragma once

#include "search/retrieve/hit_streams.h"
#include "search/retrieve/index_info.h"
#include "search/retrieve/relevance.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr std::uint16_t kRegisterUnweighted = 101;
inline constexpr std::uint16_t kRegisterFullWeight = 100;
inline constexpr std::uint32_t kOrderByRelevance = 1;

class Register {
  public:
    Register() = default;
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;
    virtual ~Register() = default;

    ULONG AddRef() { return ++m_refs; }
    // Deletes the register when the count reaches 0.
    ULONG Release();

    virtual int IsNot() = 0;
    virtual int IsDocLevelValid() = 0;
    virtual HRESULT UpdateDocLevel(Register* other) = 0;
    virtual HRESULT Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator,
                         std::uint32_t order) = 0;
    virtual HRESULT Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator,
                         IOBufR* in, std::uint32_t offset, std::uint32_t length, std::uint32_t relevance,
                         std::uint32_t order, std::uint32_t hits) = 0;
    virtual HRESULT And(Register* other, Register* filter) = 0;
    virtual HRESULT Or(Register* other) = 0;
    virtual HRESULT OrNWay(long count, Register** list, Register* filter, std::uint32_t flags) = 0;
    virtual HRESULT Not() = 0;
    virtual HRESULT Proximity(Register* other, long distance) = 0;
    virtual HRESULT ProximityOrder(Register* other, long distance) = 0;
    // 0 and the next hit; 1 at the end; a failure code.
    virtual HRESULT NextHit(DocumentHit* hit) = 0;
    // 0 and the count; 1 when the register has no hit list.
    virtual HRESULT GetHitCount(std::uint32_t* count) = 0;

    std::uint16_t Terms() const { return m_terms; }
    std::uint16_t Weight() const { return m_weight; }
    void SetWeight(std::uint16_t weight) { m_weight = weight; }
    std::uint32_t Order() const { return m_order; }

  protected:
    ULONG m_refs = 1;
    std::uint16_t m_terms = 0;
    std::uint16_t m_weight = kRegisterUnweighted;
    std::uint32_t m_order = 0;
};

// The score (low 12 bits of `relevance`) scaled by a weight of 0-99; 100 and 101 leave it as it is.
std::uint32_t WeightedScore(std::uint32_t relevance, std::uint16_t weight);

// One record of sorted output.
struct SortedHit {
    std::uint32_t document;
    std::uint32_t item;
    std::uint32_t relevance;  // 12 bits
};
// Orders sorted-output records by relevance, higher first; equal relevances compare equal.
int RegCompare(const void* a, const void* b, const void* context);

class DocRegister final : public Register {
  public:
    int IsNot() override { return m_negated ? 1 : 0; }
    int IsDocLevelValid() override { return 1; }
    HRESULT UpdateDocLevel(Register*) override { return 0; }
    // An empty register. 0x8082F03D when it already has a hit list; 0x8082F000 no memory.
    HRESULT Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator,
                 std::uint32_t order) override;
    // A register of the `hits` documents of the index hit list at `offset` (`length` bytes), each
    // with `relevance`. As above, or a read failure of the list.
    HRESULT Init(IndexInfo* info, GranuleHitToItem* table, RelevanceCalculator* calculator, IOBufR* in,
                 std::uint32_t offset, std::uint32_t length, std::uint32_t relevance, std::uint32_t order,
                 std::uint32_t hits) override;
    // Set operations into this register. On failure this register keeps its lists. 0x8082F03A
    // when `other` is not a document-level register.
    HRESULT And(Register* other, Register* filter) override;
    HRESULT Or(Register* other) override;
    // list[0] is this register; list[1..count-1] are OR-ed into it in turn.
    HRESULT OrNWay(long count, Register** list, Register* filter, std::uint32_t flags) override;
    HRESULT Not() override;
    HRESULT Proximity(Register* other, long) override { return And(other, nullptr); }
    HRESULT ProximityOrder(Register* other, long) override { return And(other, nullptr); }
    HRESULT NextHit(DocumentHit* hit) override;
    HRESULT GetHitCount(std::uint32_t* count) override;
    // Reads every hit into the sorted-output array, highest relevance first.
    HRESULT DoSort();

  private:
    struct Lists {
        std::unique_ptr<DocCompressedIndexStream> hits;
        std::unique_ptr<DocHitInfoStream> relevances;
    };
    HRESULT MakeLists(Lists* out, std::uint32_t constant);
    void StartReading();
    // 0 with the next document and relevance word, 1 at the end, or a failure.
    HRESULT ReadNext(std::uint32_t* document, std::uint32_t* relevance);
    void Adopt(Lists& lists, const DocRegister& other);
    HRESULT Combine(Register* other, bool unite);
    std::uint32_t Scaled(std::uint32_t relevance) const;

    bool m_madeEmpty = false;
    bool m_negated = false;
    GranuleHitToItem* m_table = nullptr;
    IndexInfo* m_info = nullptr;
    RelevanceCalculator* m_calculator = nullptr;
    Lists m_lists;
    std::vector<SortedHit> m_sorted;
    bool m_sortDone = false;
    std::size_t m_sortPosition = 0;
};

class RegisterStack {
  public:
    static constexpr std::size_t kSlots = 100;
    RegisterStack() = default;
    RegisterStack(const RegisterStack&) = delete;
    RegisterStack& operator=(const RegisterStack&) = delete;
    // Releases every register still on the stack.
    ~RegisterStack();
    // Takes over the caller's reference. 0x8082F0CC when full.
    HRESULT Push(Register* r);
    // Hands the top register's reference to the caller. 0x8082F03A null `out`; 0x8082F0CB empty.
    HRESULT Pop(Register** out);
    std::size_t Count() const { return m_count; }

  private:
    std::array<Register*, kSlots> m_slots{};
    std::size_t m_count = 0;
};

class CPtrList {
  public:
    // 0, or 0x8082F000 when no cell can be had.
    HRESULT Add(void* p);
    // 0 and the next pointer in adding order, or null and 1 after the last.
    HRESULT Next(void** out);

  private:
    std::vector<void*> m_cells;
    std::size_t m_cursor = 0;
};
