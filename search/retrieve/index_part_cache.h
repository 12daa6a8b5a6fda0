// What a retrieve object keeps of the indexes it searched lately (the word-list index, and the
// blocks of the position map and of the item records read so far), so that a query reads none of
// it again. A part is named by the index information that describes
// its packet: place, length, checksum and the numbers that shape it. A packet without a checksum is
// not kept: a rewritten file could not be told from the one read before. One thread at a time.
#pragma once

#include "search/retrieve/retrieve_results.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

template <class Part>
class IndexPartCache {
  public:
    using Key = std::array<std::uint32_t, 6>;

    // The part named by `key`, made now by `load` (HRESULT(Part&)) when it is not kept. Null with
    // *hr set when it cannot be made; `keep` false makes it for this search only.
    template <class Load>
    std::shared_ptr<const Part> Get(const Key& key, bool keep, Load&& load, HRESULT* hr)
    {
        *hr = 0;
        if (keep) {
            for (Slot& s : m_slots)
                if (s.key == key) {
                    s.used = ++m_clock;
                    return s.part;
                }
        }
        std::shared_ptr<Part> part;
        try {
            part = std::make_shared<Part>();
        } catch (const std::bad_alloc&) {
            *hr = KS_E_RET_MEMORY;
            return nullptr;
        }
        if (*hr = load(*part); FAILED(*hr)) return nullptr;
        if (!keep) return part;
        try {
            if (m_slots.size() < kKept) {
                m_slots.push_back({key, part, ++m_clock});
            } else {
                auto oldest = std::min_element(m_slots.begin(), m_slots.end(),
                                               [](const Slot& a, const Slot& b) { return a.used < b.used; });
                *oldest = Slot{key, part, ++m_clock};
            }
        } catch (const std::bad_alloc&) {
            // Not kept; this search still has it.
        }
        return part;
    }

  private:
    static constexpr std::size_t kKept = 8;
    struct Slot {
        Key key;
        std::shared_ptr<const Part> part;
        std::uint64_t used;
    };
    std::vector<Slot> m_slots;
    std::uint64_t m_clock = 0;
};
