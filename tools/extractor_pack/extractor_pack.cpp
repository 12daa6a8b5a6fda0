// Makes client installer packages with the messaging agent's package builder (for the Windows client's
// download beside a running agent, and for the installer's tests).
//   extractor_pack PROGRAM PACKAGE BASE_FOLDER COMMAND NAME...   the program, then NAME... under BASE_FOLDER
//   extractor_pack --software SOFTWARE_FOLDER                   the agent's start-up build of client/win32/vdnqpst.exe
#include <cstdio>
#include <cstring>

#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/ma/package_builder.h"

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--software") == 0) {
        const RESULT rc = MakeClientExtractor(argv[2], nullptr);
        if (rc != QP_OK) std::fprintf(stderr, "extractor_pack: build failed: 0x%04X\n", unsigned(rc));
        return rc == QP_OK ? 0 : 1;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: extractor_pack PROGRAM PACKAGE BASE_FOLDER COMMAND NAME...\n"
                             "       extractor_pack --software SOFTWARE_FOLDER\n");
        return 2;
    }
    ExtractorPackage builder;
    RESULT rc = ExtractorPackageSetTarget(&builder, argv[2], argv[4], nullptr);
    for (int i = 5; rc == QP_OK && i < argc; ++i)
        if (!ExtractorPackageAddFile(&builder, argv[i])) rc = ExtractorCheckName(argv[i]);
    if (rc == QP_OK) rc = KtrioCopy(argv[1], KTRIO_OPEN_READ, argv[2], KTRIO_OPEN_READ_WRITE);
    if (rc == QP_OK) rc = WriteClientExtractor(&builder, argv[3]);
    if (rc != QP_OK) {
        std::fprintf(stderr, "extractor_pack: build failed: 0x%04X\n", unsigned(rc));
        KtrioDelete(argv[2]);
        return 1;
    }
    return 0;
}
