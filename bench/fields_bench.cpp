// Field arrays under load: building, finding, deep-copying and freeing arrays of the sizes the system
// passes around (a request of a dozen fields up to a search result near the 5863-field ceiling).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/fields.h"

namespace {

// Protocol-style tags, so that lookups compare texts that share a long prefix.
const std::vector<std::string>& Tags(size_t count)
{
    static std::vector<std::string> tags;
    while (tags.size() < count)
        tags.push_back("QP_A_SZ_ATTRIBUTE_" + std::to_string(tags.size()));
    return tags;
}

FIELD* Build(size_t count)
{
    const auto& tags = Tags(count);
    FIELD* array = nullptr;
    for (size_t i = 0; i < count; ++i) {
        char* text = nullptr;
        CopyValue(&text, "a value of moderate length", 0);
        AddField(&array, tags[i].c_str(), 0, 0, 0, reinterpret_cast<uintptr_t>(text), FT_SZ);
    }
    return array;
}

void BM_BuildAndFree(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        FIELD* array = Build(count);
        benchmark::DoNotOptimize(array);
        FreeFields(&array);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_BuildAndFree)->Arg(12)->Arg(200)->Arg(5863);

void BM_LocateLast(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    FIELD* array = Build(count);
    const std::string wanted = Tags(count)[count - 1];
    for (auto _ : state)
        benchmark::DoNotOptimize(LocateField(wanted.c_str(), array, nullptr));
    FreeFields(&array);
}
BENCHMARK(BM_LocateLast)->Arg(12)->Arg(200)->Arg(5863);

void BM_LocateOtherCase(benchmark::State& state)
{
    FIELD* array = Build(12);
    for (auto _ : state)
        benchmark::DoNotOptimize(LocateField("qp_a_sz_attribute_11", array, nullptr));
    FreeFields(&array);
}
BENCHMARK(BM_LocateOtherCase);

void BM_CopyAndFree(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    FIELD* array = Build(count);
    for (auto _ : state) {
        FIELD* copy = nullptr;
        CopyFieldArray(&copy, array);
        benchmark::DoNotOptimize(copy);
        FreeFields(&copy);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    FreeFields(&array);
}
BENCHMARK(BM_CopyAndFree)->Arg(12)->Arg(200)->Arg(5863);

}  // namespace
