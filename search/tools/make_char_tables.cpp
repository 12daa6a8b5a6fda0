// Generates the conversion-table file kschr215.dat: the character-set records of every engine set
// number (charset_maps.cpp, from iconv) and the case, base-character and attribute maps
// (unicode_maps.cpp, from Unicode's data files). The output depends only on those inputs.
//
//   make_char_tables UNICODE_DIRECTORY OUTPUT_FILE
#include "search/convert/table_file.h"
#include "search/tools/charset_maps.h"
#include "search/tools/table_file_writer.h"
#include "search/tools/unicode_maps.h"

#include <cstdio>
#include <fstream>
#include <string>

// Builds the whole table in memory and only then writes it. The character-set records come first,
// one pair for each set number, followed by the records made from the Unicode maps; WriteTableFile
// turns them all into bytes. A failure in either source ends the run with status 1 before the
// output is touched, and wrong usage gives 2.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s UNICODE_DIRECTORY OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    std::string error;
    kschr::TableContents contents;
    for (short set = 0; set < kschr::kCharSetRecords; ++set) {
        kschr::RecordContents to, from;
        if (!kschr::MakeCharSetRecords(set, &to, &from, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // Sets are added in ascending order without gaps, so a record's place in its family equals
        // its set number.
        contents.families[kschr::kToUnicode].push_back(std::move(to));
        contents.families[kschr::kFromUnicode].push_back(std::move(from));
    }
    kschr::UnicodeMaps maps;
    if (!kschr::LoadUnicodeMaps(argv[1], &maps, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    contents.families[kschr::kLowerCase].push_back(kschr::RecordFromMap(maps.lower, kschr::kNoMapping));
    contents.families[kschr::kUpperCase].push_back(kschr::RecordFromMap(maps.upper, kschr::kNoMapping));
    contents.families[kschr::kBaseChar].push_back(kschr::RecordFromMap(maps.base, kschr::kNoMapping));
    // Attributes are bit sets, so a code without any is 0 here, not kNoMapping.
    contents.families[kschr::kAttributes].push_back(kschr::RecordFromMap(maps.attributes, 0));

    const auto bytes = kschr::WriteTableFile(contents);
    // The bytes go to a temporary name beside the target, so a failed write leaves an existing
    // output file as it was. The inner block closes the stream before the rename.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
