// Writes the index reader fuzzer's seeds: indexes of the test-side maker, plain, scrambled, with
// delete lists and with many words, into the directory given as the only argument.
#include "search/tests/index_maker.h"

#include <filesystem>
#include <fstream>
#include <iostream>

// Builds two item lists in memory, pairs them with option sets in one table, and turns each row
// into a file through MakeIndex. Three rows share the small list and differ only in their options;
// the fourth takes the large list with default options. The exit code tells a wrong argument count
// (2) from an index that could not be made (1).
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: ksift_index_reader_seeds DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::filesystem::create_directories(directory);

    using kstest::MakerItem;
    const std::vector<MakerItem> small = {
        {"g1", "gi", "i1", "ii", {{u"alpha", {1, 2, 3}}, {u"beta", {2, 40}}}},
        {"g2", "", "i2", "x", {{u"alpha", {1}}, {u"gamma", {5, 6, 7, 8, 300}}}},
        {"g1", "gi", "i3", "", {{u"delta", {1, 5000}}}},
    };
    std::vector<MakerItem> many;
    for (int k = 0; k < 4; ++k) {
        MakerItem item{"group", "", "item" + std::to_string(k), "", {}};
        // The two letters are the base-26 digits of w, low digit first, so the 120 keys stay
        // distinct: w = 27 gives wordBb at position 1.
        for (int w = 0; w < 120; ++w)
            item.words[u"word" + std::u16string(1, static_cast<char16_t>(u'A' + w % 26)) +
                       std::u16string(1, static_cast<char16_t>(u'a' + w / 26))] = {
                static_cast<std::uint32_t>(1 + w % 9)};
        many.push_back(item);
    }
    kstest::MakerOptions scrambled;
    scrambled.scramble = true;
    scrambled.title = "title";
    scrambled.identifier = "identifier";
    kstest::MakerOptions deletes;
    deletes.firstAlone = true;
    deletes.ownDeleted = {2};
    deletes.mainDeleted = {1, 3};
    deletes.mainItems = 8;

    // Item lists are held by address and must outlive the loop; options are copied.
    const std::pair<const char*, std::pair<const std::vector<MakerItem>*, kstest::MakerOptions>> seeds[] = {
        {"small.idx", {&small, {}}},
        {"scrambled.idx", {&small, scrambled}},
        {"deletes.idx", {&small, deletes}},
        {"many.idx", {&many, {}}},
    };
    for (const auto& [name, input] : seeds) {
        kstest::IndexBytes bytes;
        // Stops at the first failure; files of earlier rows stay in the directory.
        if (FAILED(kstest::MakeIndex(*input.first, input.second, &bytes))) {
            std::cerr << "cannot make " << name << "\n";
            return 1;
        }
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
