// Relevance arithmetic and document-level registers: the edge cases as tables, registers loaded
// from index hit lists, and a property test of And, Or, Not and OrNWay against std::set.
#include "search/retrieve/registers.h"
#include "search/retrieve/relevance.h"
#include "search/retrieve/retrieve_results.h"
#include "search/tests/retrieve_test_index.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

using namespace kstest;

namespace {

// Items 1..n; item k holds the word "s<j>" for every set j that contains k.
Bytes SetsIndex(std::uint32_t n, const std::vector<std::set<std::uint32_t>>& sets)
{
    // Builds one item per number, so the document number a register later reports equals k. The
    // extra word "z" goes into every item, which keeps an item that is in no set from being
    // without words. A set's number becomes a single character, so names are digits only for sets
    // 0 to 9.
    std::vector<MakerItem> items;
    for (std::uint32_t k = 1; k <= n; ++k) {
        MakerItem item{"g", "gi", "i" + std::to_string(k), "ii" + std::to_string(k), {{u"z", {1}}}};
        for (std::size_t j = 0; j < sets.size(); ++j)
            if (sets[j].count(k)) item.words[u"s" + std::u16string(1, static_cast<char16_t>(u'0' + j))] = {1};
        items.push_back(item);
    }
    Bytes bytes;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(MakeIndex(items, {}, &bytes), KS_INDEX_OK);
    return bytes;
}

// Registers over one opened index.
struct Registers {
    // Opening the index reports through hr, and the granule table is built only when that
    // succeeded. Tests check hr before loading, as Load hands the table, the calculator and the
    // reader to each register.
    Registers(const Bytes& index) : opened(index, &hr), bytes(index)
    {
        if (SUCCEEDED(hr)) hr = table.Init(opened.Info());
    }
    // The register of set j with each document at `relevance`.
    DocRegister* Load(std::size_t j, std::uint32_t relevance, std::uint32_t order = 0)
    {
        // The caller owns the returned register and gives it back with Release. The tests that
        // call Load declare their RegisterPtr after the Registers object, so the registers go
        // first and their table and calculator are still alive.
        auto* r = new DocRegister;
        WordHitList list;
        const std::u16string word = u"s" + std::u16string(1, static_cast<char16_t>(u'0' + j));
        // A set without members leaves its word out of the index, so the lookup fails. The
        // register is then initialised without a hit list and stands for the empty set, and
        // `relevance` plays no part.
        HRESULT result = FindWordHits(bytes, word, &list)
                             ? r->Init(opened.Info(), &table, &calculator, opened.Reader(), list.offset,
                                       list.length, relevance, order, list.hits)
                             : r->Init(opened.Info(), &table, &calculator, order);
        EXPECT_EQ(result, 0);
        return r;
    }
    // Declared before `opened` on purpose: members are initialised in declaration order, so a
    // later hr would have its 0 written over the result of opening the index.
    HRESULT hr = 0;
    OpenedIndex opened;
    Bytes bytes;
    DGranuleHitToItem table;
    RelevanceCalculator calculator;
};

// Parallel lists: percents[k] belongs to documents[k], in the order the register gave them.
struct Hits {
    std::vector<std::uint32_t> documents;
    std::vector<std::uint32_t> percents;
};
// Reads a register to its end. Callers ask for GetHitCount before this and drain a register once.
Hits Drain(Register* r)
{
    Hits out;
    DocumentHit hit{};
    HRESULT hr;
    while ((hr = r->NextHit(&hit)) == 0) {
        out.documents.push_back(hit.document);
        out.percents.push_back(hit.relevance);
    }
    // An error code ends the loop just as the end of the hits does, so only this check tells a
    // complete list from a broken one.
    EXPECT_EQ(hr, 1);
    return out;
}

struct Release {
    void operator()(Register* r) const { r->Release(); }
};
using RegisterPtr = std::unique_ptr<Register, Release>;

}  // namespace

TEST(KsRelevance, EdgeCases)
{
    RelevanceCalculator c;
    const std::uint32_t plain = c.SingleRel(0, 0);
    EXPECT_EQ(plain & kRelevanceMask, 205u);
    EXPECT_EQ(plain & ~kRelevanceMask, kWordHitBit | 2u << 23);
    const std::uint32_t b = c.SingleRel(0, 1u << 16);
    EXPECT_EQ(b & kRelevanceMask, 193u);
    // The shift binds tighter than the &, so this tests bit 22 alone.
    EXPECT_NE(b & 1u << 22, 0u);

    struct Case {
        std::uint32_t a, b, combined;
    };
    // The results fit a + (4095 - a) * b / 4096, rounded down: 205 with 205 gives 205 + 194 = 399,
    // and 4095 has no room left to grow. Rounding makes 0 with 300 give 299, so 0 on the left is
    // not neutral.
    for (const Case& k : {Case{4095, 4095, 4095}, Case{205, 205, 399}, Case{0, 0, 0}, Case{0, 300, 299}}) {
        SCOPED_TRACE(k.a);
        EXPECT_EQ(RelevanceCalculator::Combine(k.a, k.b), k.combined);
    }
    // The term-count weighted form: both counts 0 is the plain form; otherwise it leans to the larger.
    EXPECT_EQ(RelevanceCalculator::Combine(205, 0, 205, 0), 399u);
    EXPECT_EQ(RelevanceCalculator::Combine(1000, 1, 2000, 1), RelevanceCalculator::Combine(1000, 2000) + 0);

    // E = 3 and 20 hits: the best word combined with 984.
    const std::uint32_t e3 = c.SingleRel(0, 3u << 2);
    // The announced count of 20 equals the number of AddRelevance calls that follow. All twenty
    // push the same word, so the best word of the document is e3 itself.
    c.StartPushToDoc(0, 20);
    for (int k = 0; k < 20; ++k)
        c.AddRelevance(e3);
    EXPECT_EQ(c.EndPushToDoc(), RelevanceCalculator::CombineBonus(e3, 984));

    // Proximity steps: without steps 82; 63 and -63 count (class 1), 64 does not.
    c.StartMoveAndMerge(e3, 0);
    EXPECT_EQ(c.EndMoveAndMerge(), 82u);
    for (const long d : {63L, -63L, 64L}) {
        SCOPED_TRACE(d);
        // Started afresh for each distance, since the calculator holds the running merge between
        // Start and End and an earlier step would otherwise show in the result.
        c.StartMoveAndMerge(e3, 1);
        const std::uint32_t w = c.MoveAndMerge(e3, 0, d);
        if (d == 64) {
            EXPECT_EQ(w, e3);
            EXPECT_EQ(c.EndMoveAndMerge(), 82u);
        } else {
            EXPECT_EQ(w >> 16 & 7, 1u);
            EXPECT_NE(c.EndMoveAndMerge(), 82u);
        }
    }
    // An adjacent pair starts a sequence: length 1, class 7; the bonus 410 + 205 + (7 * 205 - 410).
    c.StartMoveAndMerge(0, 1);
    const std::uint32_t step = c.MoveAndMerge(e3, 0, 1);
    EXPECT_EQ(step >> 14 & 3, 1u);
    EXPECT_EQ(step >> 16 & 7, 7u);
    EXPECT_EQ(step & kAdjacentBit, 0u);  // every step word had attribute E
    // The sum is 410 + 205 + 1025 = 1640. It is compared through Combine and not with 1640
    // directly, because combining with 0 can round down, as 0 with 300 showed.
    EXPECT_EQ(c.EndMoveAndMerge() & kRelevanceMask, RelevanceCalculator::Combine(0, 1640));
    // A word set keeps the better word's features: (max + Combine) / 2.
    EXPECT_EQ(c.WordSetORRel(plain, e3, 1),
              (e3 & ~kRelevanceMask) | ((e3 & kRelevanceMask) + RelevanceCalculator::Combine(plain, e3)) / 2);
    EXPECT_EQ(ClosenessClass(1), 7u);
    EXPECT_EQ(ClosenessClass(2), 6u);
    // The class falls as the distance grows: 7 for neighbours, 2 at distance 32, 1 at 63 as seen
    // above, and no step at all from 64.
    EXPECT_EQ(ClosenessClass(32), 2u);

    // A weight of 101 on either side gives one of the two words unchanged.
    EXPECT_EQ(c.WordORRel(plain, 0, 101, e3, 0, 100), e3);
    // The same pair with its sides swapped: in both calls the word with weight 100 is returned,
    // wherever the 101 stands.
    EXPECT_EQ(c.WordORRel(e3, 0, 100, plain, 0, 101), e3);
    EXPECT_EQ(c.DocNOTRel(), 205u);
    // Percent is (relevance + 20) / 41, the form the register tests below repeat: 4115 / 41 gives
    // 100, and 20 / 41 gives 0.
    EXPECT_EQ(RelevancePercent(4095), 100u);
    EXPECT_EQ(RelevancePercent(0), 0u);
}

TEST(KsRegisters, SetOperationsTable)
{
    struct Case {
        const char* name;
        std::vector<std::set<std::uint32_t>> sets;
        char op;  // '&' And, '|' Or, '!' And with the negated second set
        std::vector<std::uint32_t> result;
    };
    const Case cases[] = {
        {"And", {{1, 3, 5}, {3, 4, 5}}, '&', {3, 5}},
        {"Or", {{1, 3, 5}, {3, 4, 5}}, '|', {1, 3, 4, 5}},
        {"And with negated {2}", {{1, 2, 3}, {2}}, '!', {1, 3}},
        {"And with an empty set", {{1, 2}, {}}, '&', {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registers regs(SetsIndex(5, c.sets));
        ASSERT_EQ(regs.hr, 0);
        RegisterPtr a(regs.Load(0, 205));
        RegisterPtr b(regs.Load(1, 205));
        // Not works in place and covers all documents of the index: with five items {2} becomes
        // {1, 3, 4, 5}, and And with {1, 2, 3} then leaves {1, 3}.
        if (c.op == '!') {
            ASSERT_EQ(b->Not(), 0);
        }
        // The result replaces the contents of a, the left operand; b stays owned by its own
        // pointer.
        ASSERT_EQ(c.op == '|' ? a->Or(b.get()) : a->And(b.get(), nullptr), 0);
        std::uint32_t count = 0;
        ASSERT_EQ(a->GetHitCount(&count), 0);
        EXPECT_EQ(count, c.result.size());
        const Hits hits = Drain(a.get());
        EXPECT_EQ(hits.documents, c.result);
        // Combined with 205 (the relevance of a negated term too): Combine(205, 205) = 399 -> 10 percent.
        if (c.op != '|') {
            for (const std::uint32_t p : hits.percents)
                EXPECT_EQ(p, (399u + 20) / 41);
        }
    }
}

TEST(KsRegisters, OrNWayOfFifty)
{
    // Fifty registers over one index with 60 documents: register j holds documents j+1 and j+10.
    std::vector<MakerItem> items;
    // The two ranges overlap: j+1 gives documents 1 to 50 and j+10 gives 10 to 59. Documents 10 to
    // 50 therefore come from two registers but may count once, and document 60 has no "r" word, so
    // it must stay out.
    for (std::uint32_t k = 1; k <= 60; ++k) {
        MakerItem item{"g", "gi", "i" + std::to_string(k), "ii", {{u"z", {1}}}};
        for (std::uint32_t j = 0; j < 50; ++j)
            if (k == j + 1 || k == j + 10)
                item.words[u"r" + std::u16string(1, static_cast<char16_t>(u'A' + j))] = {1};
        items.push_back(item);
    }
    Bytes index;
    ASSERT_EQ(MakeIndex(items, {}, &index), KS_INDEX_OK);
    Registers all(index);
    ASSERT_EQ(all.hr, 0);
    // `owned` keeps the references while `list` is the plain pointer array that OrNWay takes.
    std::vector<RegisterPtr> owned;
    std::vector<Register*> list;
    for (std::uint32_t j = 0; j < 50; ++j) {
        WordHitList hits;
        ASSERT_TRUE(FindWordHits(index, u"r" + std::u16string(1, static_cast<char16_t>(u'A' + j)), &hits));
        auto* r = new DocRegister;
        ASSERT_EQ(r->Init(all.opened.Info(), &all.table, &all.calculator, all.opened.Reader(), hits.offset,
                          hits.length, 205, 0, hits.hits),
                  0);
        owned.emplace_back(r);
        list.push_back(r);
    }
    // The target is also the first entry of its own list, and it receives the union of all fifty.
    ASSERT_EQ(list[0]->OrNWay(50, list.data(), nullptr, 0), 0);
    std::uint32_t count = 0;
    ASSERT_EQ(list[0]->GetHitCount(&count), 0);
    EXPECT_EQ(count, 59u);  // documents 1..59
    const Hits hits = Drain(list[0]);
    ASSERT_EQ(hits.documents.size(), 59u);
    EXPECT_EQ(hits.documents.front(), 1u);
    EXPECT_EQ(hits.documents.back(), 59u);
    EXPECT_EQ(list[0]->Weight(), kRegisterFullWeight);
}

TEST(KsRegisters, SortedOutputAndWeights)
{
    Registers regs(SetsIndex(6, {{1, 2, 3}, {2, 5}}));
    ASSERT_EQ(regs.hr, 0);
    // Only the left register asks for order by relevance, and it is the one that holds and
    // delivers the result of Or.
    RegisterPtr a(regs.Load(0, 1000, kOrderByRelevance));
    RegisterPtr b(regs.Load(1, 4095));
    a->SetWeight(100);
    b->SetWeight(100);
    ASSERT_EQ(a->Or(b.get()), 0);
    const Hits hits = Drain(a.get());
    ASSERT_EQ(hits.documents.size(), 4u);
    // Only in b: 4095 - 4095/16 = 3840; in both: 1000 + (3096 * 4095 >> 14) = 1773; only in a: 938.
    EXPECT_EQ(hits.documents[0], 5u);
    // Document 2 is in both sets yet ranks below document 5, because at equal weights b's 4095
    // adds only 773 to a's 1000, while a document only in b loses just a sixteenth.
    EXPECT_EQ(hits.documents[1], 2u);
    EXPECT_EQ(hits.percents[0], (3840u + 20) / 41);
    EXPECT_EQ(hits.percents[1], (1773u + 20) / 41);
    // The last of the two documents found only in a: 1000 - 62 = 938 for both 1 and 3. They tie,
    // so their order is not checked and the loop below accepts equal neighbours.
    EXPECT_EQ(hits.percents[3], (938u + 20) / 41);
    for (std::size_t k = 1; k < hits.percents.size(); ++k)
        EXPECT_GE(hits.percents[k - 1], hits.percents[k]);

    // A weight of 50 scales the low bits on output: 4095 * ((41*50 - 20) % 4096) / 4096.
    RegisterPtr c(regs.Load(1, 4095));
    // Here 41 * 50 - 20 = 2030 is below 4096, so the remainder changes nothing. The scaled
    // relevance is 2029 and both documents come out at 49 percent.
    c->SetWeight(50);
    const Hits scaled = Drain(c.get());
    EXPECT_EQ(scaled.percents, std::vector<std::uint32_t>(2, (4095u * 2030 / 4096 + 20) / 41));
}

TEST(KsRegisters, StackAndPointerList)
{
    RegisterStack stack;
    Register* out = nullptr;
    EXPECT_EQ(stack.Pop(&out), KS_E_RET_STACK_EMPTY);
    // The stack is empty here as well, so this also fixes the order of the checks: a null out
    // pointer is reported before emptiness.
    EXPECT_EQ(stack.Pop(nullptr), KS_E_RET_NULL);
    for (std::size_t k = 0; k < RegisterStack::kSlots; ++k)
        ASSERT_EQ(stack.Push(new DocRegister), 0);
    auto* extra = new DocRegister;
    // A refused push does not take the register over, so the caller still has to release it. After
    // a successful push the stack owns the reference, and Pop passes it back to the caller.
    EXPECT_EQ(stack.Push(extra), KS_E_RET_STACK_FULL);
    extra->Release();
    ASSERT_EQ(stack.Pop(&out), 0);
    out->Release();
    EXPECT_EQ(stack.Push(new DocRegister), 0);  // the rest are released by the stack

    CPtrList list;
    int x = 0, y = 0;
    ASSERT_EQ(list.Add(&x), 0);
    ASSERT_EQ(list.Add(&y), 0);
    void* p = nullptr;
    EXPECT_EQ(list.Next(&p), 0);
    EXPECT_EQ(p, &x);
    EXPECT_EQ(list.Next(&p), 0);
    EXPECT_EQ(p, &y);
    // Next walks in the order of Add with a position kept in the list. Past the end it returns 1
    // and clears the pointer instead of leaving the last one in place.
    EXPECT_EQ(list.Next(&p), 1);
    EXPECT_EQ(p, nullptr);

    SortedHit h1{1, 1, 10}, h2{2, 2, 20};
    // As in a qsort comparison, a positive result puts h2, the hit with the larger numbers, before
    // h1.
    EXPECT_GT(RegCompare(&h1, &h2, nullptr), 0);
    EXPECT_EQ(RegCompare(&h1, &h1, nullptr), 0);

    DocRegister twice;
    Registers regs(SetsIndex(2, {{1}}));
    ASSERT_EQ(twice.Init(regs.opened.Info(), &regs.table, &regs.calculator, 0), 0);
    // A register takes one Init only; a second is refused even with the same arguments.
    EXPECT_EQ(twice.Init(regs.opened.Info(), &regs.table, &regs.calculator, 0), KS_E_RET_ALREADY);
}

// Random sets over 1..n: And, Or, Not and OrNWay through the coded streams equal std::set's results,
// hit counts included.
TEST(KsRegisters, PropertyAgainstStdSet)
{
    // A fixed seed replays the same rounds on each run. The values are reduced with % because the
    // engine's sequence is laid down by the standard, while the results of the library's
    // distributions are not.
    std::mt19937 random(1033);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t n = 1 + random() % 70;
        std::vector<std::set<std::uint32_t>> sets(3);
        for (auto& s : sets) {
            // Density 0 gives an empty set, which takes the path in Load for a word that is not in
            // the index; density 3 keeps about three quarters of the documents.
            const unsigned density = random() % 4;
            for (std::uint32_t k = 1; k <= n; ++k)
                if (random() % 4 < density) s.insert(k);
        }
        Registers regs(SetsIndex(n, sets));
        ASSERT_EQ(regs.hr, 0);
        // The set iterates in ascending order, so comparing whole vectors checks the order of the
        // output as well as its members. A failing ASSERT in here leaves only the lambda, not the
        // test.
        auto expect = [&](Register* r, const std::set<std::uint32_t>& want) {
            std::uint32_t count = 0;
            ASSERT_EQ(r->GetHitCount(&count), 0);
            EXPECT_EQ(count, want.size());
            EXPECT_EQ(Drain(r).documents, std::vector<std::uint32_t>(want.begin(), want.end()));
        };
        std::set<std::uint32_t> all;
        for (std::uint32_t k = 1; k <= n; ++k)
            all.insert(k);
        auto complement = [&](const std::set<std::uint32_t>& s) {
            std::set<std::uint32_t> out;
            for (const std::uint32_t k : all)
                if (!s.count(k)) out.insert(k);
            return out;
        };
        std::set<std::uint32_t> andSet, orSet, nway;
        for (const std::uint32_t k : sets[0])
            if (sets[1].count(k)) andSet.insert(k);
        orSet = sets[0];
        orSet.insert(sets[1].begin(), sets[1].end());
        nway = orSet;
        nway.insert(sets[2].begin(), sets[2].end());

        {
            // Each block loads its own registers, because the operations overwrite their left
            // operand.
            RegisterPtr a(regs.Load(0, 300)), b(regs.Load(1, 300));
            ASSERT_EQ(a->And(b.get(), nullptr), 0);
            expect(a.get(), andSet);
        }
        {
            RegisterPtr a(regs.Load(0, 300)), b(regs.Load(1, 300));
            ASSERT_EQ(a->Or(b.get()), 0);
            expect(a.get(), orSet);
        }
        {
            RegisterPtr a(regs.Load(0, 300));
            ASSERT_EQ(a->Not(), 0);
            expect(a.get(), complement(sets[0]));
        }
        {
            // Not(A) Or Not(B) = Not(A And B); And of two complements.
            RegisterPtr a(regs.Load(0, 300)), b(regs.Load(1, 300));
            ASSERT_EQ(a->Not(), 0);
            ASSERT_EQ(b->Not(), 0);
            // A second pair of complements is needed because Or below replaces the contents of a.
            RegisterPtr c(regs.Load(0, 300)), d(regs.Load(1, 300));
            ASSERT_EQ(c->Not(), 0);
            ASSERT_EQ(d->Not(), 0);
            ASSERT_EQ(a->Or(b.get()), 0);
            expect(a.get(), complement(andSet));
            ASSERT_EQ(c->And(d.get(), nullptr), 0);
            expect(c.get(), complement(orSet));
        }
        {
            RegisterPtr a(regs.Load(0, 300)), b(regs.Load(1, 300)), c(regs.Load(2, 300));
            Register* list[] = {a.get(), b.get(), c.get()};
            ASSERT_EQ(a->OrNWay(3, list, nullptr, 0), 0);
            expect(a.get(), nway);
        }
    }
}
