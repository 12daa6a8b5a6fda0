// Evaluation of a parse table with a register stack.
#include "search/retrieve/search_expression.h"

#include "search/include/ks_interfaces.h"
#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/word_register.h"
#include "search/retrieve/word_terms.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct ReleaseRegister {
    void operator()(Register* r) const { r->Release(); }
};
using RegisterHold = std::unique_ptr<Register, ReleaseRegister>;

// The word of an entry as WordSet takes it: form 3 terminated in `buffer`, its field (-1 any).
struct EntryWord {
    unsigned short buffer[512];
    long field;
    std::uint32_t flags;
};
void TextOf(const word_ent_st* w, EntryWord* out)
{
    const ULONG length = std::min<ULONG>(w->text3 != nullptr ? w->length3 : 0, 511);
    std::copy(w->text3, w->text3 + length, out->buffer);
    out->buffer[length] = 0;
    out->field = w->field == 0 ? -1 : static_cast<long>(w->field);
    out->flags = w->flags;
}

HRESULT Pop(RegisterStack& stack, RegisterHold* out)
{
    Register* r = nullptr;
    if (const HRESULT hr = stack.Pop(&r); FAILED(hr)) return hr;
    out->reset(r);
    return 0;
}

HRESULT Push(RegisterStack& stack, RegisterHold& r)
{
    if (const HRESULT hr = stack.Push(r.get()); FAILED(hr)) return hr;
    r.release();
    return 0;
}

// The document count of an operand, with its document level made valid.
HRESULT Documents(Register* r, std::uint32_t* count)
{
    if (!r->IsDocLevelValid()) {
        if (const HRESULT hr = r->UpdateDocLevel(nullptr); FAILED(hr)) return hr;
    }
    *count = 0;
    const HRESULT hr = r->GetHitCount(count);
    return FAILED(hr) ? hr : 0;
}

}  // namespace

HRESULT SearchExpression::Init(IndexInfo* info, table_deftag* table)
{
    m_info = info;
    m_table = table;
    return 0;
}

HRESULT SearchExpression::GetResult(Register** result, GranuleHitToItem* map, RelevanceCalculator* calculator)
{
    if (result == nullptr || m_info == nullptr || m_table == nullptr || m_table->ops == nullptr) return KS_E_RET_NULL;
    if (*result != nullptr) {
        (*result)->Release();
        *result = nullptr;
    }
    const op_tabletag& ops = *m_table->ops;
    if (ops.count > 0 && ops.entries == nullptr) return KS_E_RET_NULL;
    WordSet words;
    words.Init(m_info, map, calculator);
    const bool documentLevel = (m_info->Granularity() & kDocumentLevelIndex) != 0;
    auto word = std::make_unique<EntryWord>();

    // The estimate. A range word is not counted and takes no part in the smallest and largest count.
    // On a word-level index an exact or wildcard word's records are kept from this walk of the word
    // list for its register below, so each such word is looked up once.
    std::vector<std::unique_ptr<TermRecords>> found(ops.count);
    bool onlyAnd = true, rangeWord = false, counted = false;
    std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max(), largest = 0;
    ULONG rarest = ops.count;
    for (ULONG i = 0; i < ops.count; ++i) {
        const op_enttag& e = ops.entries[i];
        if (e.type == KSOP_NOT || e.type == KSOP_OR) onlyAnd = false;
        if (e.type != KSOP_WORD || e.word == nullptr) continue;
        if (e.word->flags >= KSWF_RANGE_GT2) {
            rangeWord = true;
            continue;
        }
        TextOf(e.word, word.get());
        std::uint32_t hits = 0;
        const int kind = ComputeWordSetType(word->buffer, word->field, word->flags);
        if (!documentLevel && (kind == 1 || kind == 3)) {
            found[i] = std::make_unique<TermRecords>();
            words.FindRecords(word->buffer, word->field, word->flags, found[i].get());
            hits = found[i]->hits;
        } else {
            hits = words.CheckWordResult(word->buffer, word->field, word->flags, 0);
        }
        if (!counted || hits < smallest) {
            smallest = hits;
            rarest = i;
        }
        largest = std::max(largest, hits);
        counted = true;
    }
    if (!counted) smallest = 0;
    // The register of entry i's word, from its kept records when it has them.
    const auto wordResult = [&](ULONG i, Register** r, Register* filterRegister, std::uint32_t documentsOnly) {
        TextOf(ops.entries[i].word, word.get());
        if (found[i]) return words.GetResultNWay(*found[i], word->flags, r, 0, filterRegister, documentsOnly);
        return words.GetResultNWay(word->buffer, word->field, word->flags, r, 0, filterRegister, documentsOnly);
    };

    // An AND-only query with an absent word matches nothing.
    if (!rangeWord && onlyAnd && smallest == 0) {
        unsigned short empty[1] = {0};
        return documentLevel ? words.GetResult(empty, -1, 0, result, 0)
                             : words.GetResultNWay(empty, -1, 0, result, 0, nullptr, 0);
    }
    // A word whose positions nothing reads keeps documents only: the table's only word (its documents
    // are the result), and the operand of a NOT that is not negated again (a complement has no word
    // positions). Its documents and their relevances are those the word level would give.
    const auto documentsOnlyAt = [&](ULONG i) -> std::uint32_t {
        if (documentLevel) return 0;
        if (ops.count == 1) return 1;
        const bool negated = i + 1 < ops.count && ops.entries[i + 1].type == KSOP_NOT;
        const bool negatedAgain = i + 2 < ops.count && ops.entries[i + 2].type == KSOP_NOT;
        return negated && !negatedAgain ? 1 : 0;
    };
    // The rarest word's register is its own term as well: filtering it by its own documents keeps
    // every hit. The operators write into their left operand, so the filter is a copy of its
    // documents.
    RegisterHold filter, rarestTerm;
    if (!documentLevel && largest > kFilterHits && onlyAnd && ops.count > 1 && smallest != 0 &&
        largest / smallest > kFilterRatio && rarest < ops.count) {
        Register* r = nullptr;
        if (const HRESULT hr = wordResult(rarest, &r, nullptr, 0); FAILED(hr)) return hr;
        rarestTerm.reset(r);
        if (const HRESULT hr = rarestTerm->UpdateDocLevel(nullptr); FAILED(hr)) return hr;
        if (auto* term = dynamic_cast<WordRegister*>(r); term != nullptr) {
            Register* documents = nullptr;
            if (const HRESULT hr = term->CopyDocuments(&documents); FAILED(hr)) return hr;
            filter.reset(documents);
        } else {
            filter = std::move(rarestTerm);
        }
    }

    RegisterStack stack;
    IKSNotifySite* site = m_info->Site();
    for (ULONG i = 0; i < ops.count; ++i) {
        const op_enttag& e = ops.entries[i];
        HRESULT hr = 0;
        if (e.type == KSOP_WORD) {
            if (e.word == nullptr) return KS_E_RET_NULL;
            Register* r = nullptr;
            if (documentLevel) {
                TextOf(e.word, word.get());
                hr = words.GetResult(word->buffer, word->field, word->flags, &r, 0);
            } else if (i == rarest && rarestTerm) {
                r = rarestTerm.release();
            } else {
                hr = wordResult(i, &r, filter.get(), documentsOnlyAt(i));
            }
            if (FAILED(hr)) return hr;
            RegisterHold held(r);
            if (hr = Push(stack, held); FAILED(hr)) return hr;
        } else if (e.type == KSOP_NOT) {
            RegisterHold operand;
            if (hr = Pop(stack, &operand); FAILED(hr)) return hr;
            if (hr = operand->Not(); FAILED(hr)) return hr;
            if (hr = Push(stack, operand); FAILED(hr)) return hr;
        } else {
            RegisterHold right, left;
            if (hr = Pop(stack, &right); FAILED(hr)) return hr;
            if (hr = Pop(stack, &left); FAILED(hr)) return hr;
            bool done = false;
            if (e.type != KSOP_OR && (left->IsNot() || right->IsNot())) {
                // The complement of nothing leaves the other operand as it is.
                std::uint32_t leftCount = 0, rightCount = 0;
                if (hr = Documents(left.get(), &leftCount); FAILED(hr)) return hr;
                if (hr = Documents(right.get(), &rightCount); FAILED(hr)) return hr;
                if (left->IsNot() && leftCount == 0) {
                    std::swap(left, right);
                    done = true;
                } else if (right->IsNot() && rightCount == 0) {
                    done = true;
                }
            }
            if (!done) {
                if (e.type == KSOP_OR)
                    hr = left->Or(right.get());
                else if (e.type == KSOP_ORDERED)
                    hr = left->ProximityOrder(right.get(), static_cast<long>(e.proximity));
                else if (e.proximity != 0)
                    hr = left->Proximity(right.get(), static_cast<long>(e.proximity));
                else
                    hr = left->And(right.get(), filter.get());
                if (FAILED(hr)) return hr;
            }
            if (hr = Push(stack, left); FAILED(hr)) return hr;
        }
        if (site != nullptr) {
            if (const HRESULT answer = site->UpdateStatus(1, 0, 0); answer != 0) return answer;
        }
    }
    if (stack.Count() != 1) return KS_E_RET_STACK_EMPTY;
    return stack.Pop(result);
}
