// Path text, folders, folder listings and files under unique short names.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "server/base/dates.h"
#include "server/base/files.h"
#include "server/base/memory_manager.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"
#include "server/base/tests/temp_folder.h"

namespace {

// The text with every "/" in the flavour's separator.
std::string S(const char* text)
{
    // Works on a copy, so the tables can be written with "/" for both flavours.
    std::string s = text;
    for (char& c : s)
        if (c == '/') c = KTRIO_PATH_SEPARATOR;
    return s;
}

// Every entry of a listing, by name, until its end; the end code in *end.
std::set<std::string> ListAll(const std::string& folder, const char* pattern, uint32_t flags, RESULT* end)
{
    std::set<std::string> names;
    KTRIO_FIND find;
    char path[KTRIO_MAX_PATH];
    uint32_t attribute = 0;
    RESULT rc = KtrioFileFindFirstPattern(folder.c_str(), pattern, flags, &find, path, &attribute);
    while (rc == QP_OK) {
        // Keeps the bare name: the listing delivers full paths, which would contain the temporary
        // folder. The set also makes the comparison independent of the order in which the system
        // lists entries.
        names.insert(std::filesystem::path(path).filename().string());
        rc = KtrioFileFindNext(&find, path, &attribute);
    }
    *end = rc;
    return names;
}

}  // namespace

TEST(Paths, BuildJoinsPartsWithOneSeparator)
{
    // Four slots, as the function takes four parts. A null part is skipped wherever it stands and
    // adds no separator.
    struct Case {
        const char* parts[4];
        const char* result;
    };
    // A separator already at the end of a part is not doubled, so "/" and "etc" give "/etc".
    const Case cases[] = {
        {{"/var/log", "x.log", nullptr, nullptr}, "/var/log/x.log"},
        {{"/var/log/", "x.log", nullptr, nullptr}, "/var/log/x.log"},
        {{nullptr, "a", nullptr, "b"}, "a/b"},
        {{"a", "b", "c", "d"}, "a/b/c/d"},
        {{"/", "etc", nullptr, nullptr}, "/etc"},
        {{nullptr, nullptr, nullptr, nullptr}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // Owns the converted texts that `p` points to, so it must live until the call has
        // returned.
        std::string parts[4];
        const char* p[4];
        for (int i = 0; i < 4; ++i) {
            if (c.parts[i]) parts[i] = S(c.parts[i]);
            // Null has to stay null here; an empty string would be a different input.
            p[i] = c.parts[i] ? parts[i].c_str() : nullptr;
        }
        char out[KTRIO_MAX_PATH];
        EXPECT_EQ(KtrioPathBuild(p[0], p[1], p[2], p[3], out), QP_OK);
        EXPECT_EQ(std::string(out), S(c.result));
    }
    EXPECT_EQ(KtrioPathBuild("a", "b", nullptr, nullptr, nullptr), KTRIO_ERR_NOT_FOUND);
}

TEST(Paths, ResultsMustFitThePathBuffer)
{
    char out[KTRIO_MAX_PATH];
    // The folder's length, one separator and five characters add up to `KTRIO_MAX_PATH` - 1, and
    // the terminator takes the last byte. A sixth character no longer fits.
    const std::string folder(KTRIO_MAX_PATH - 7, 'd');
    EXPECT_EQ(KtrioPathBuild(folder.c_str(), "12345", nullptr, nullptr, out), QP_OK);  // one byte to spare
    EXPECT_EQ(std::strlen(out), KTRIO_MAX_PATH - 1);
    EXPECT_EQ(KtrioPathBuild(folder.c_str(), "123456", nullptr, nullptr, out), KTRIO_ERR_NAME_TOO_LONG);
    // A failed build leaves an empty text, not the part that would have fitted.
    EXPECT_EQ(out[0], 0);

    // With its terminator this needs one byte more than the buffer has. Starting one character
    // later makes it fit exactly.
    const std::string tooLong(KTRIO_MAX_PATH, 'x');
    EXPECT_EQ(KtrioPathCopy(tooLong.c_str(), out), KTRIO_ERR_NAME_TOO_LONG);
    EXPECT_EQ(KtrioPathCopy(tooLong.c_str() + 1, out), QP_OK);
    // A null source and a null target give different codes, so callers can tell them apart.
    EXPECT_EQ(KtrioPathCopy(nullptr, out), KTRIO_ERR_GENERAL);
    EXPECT_EQ(KtrioPathCopy("a", nullptr), KTRIO_ERR_NOT_FOUND);
    // A long input to split never overruns the outputs.
    const std::string longPath = "a/" + tooLong;
    // The folder "a" would fit, but the name behind it does not, and the whole call fails for it.
    char folderOut[KTRIO_MAX_PATH];
    EXPECT_EQ(KtrioPathReduce(longPath.c_str(), folderOut, out), KTRIO_ERR_NAME_TOO_LONG);
}

// Folder and middle part may both be null. A missing one leaves no separator behind, so a null
// folder gives a relative path.
TEST(Paths, ModifyJoinsFolderPartAndName)
{
    char out[KTRIO_MAX_PATH];
    EXPECT_EQ(KtrioPathModify(S("/srv").c_str(), "queue", "f.dat", out), QP_OK);
    EXPECT_EQ(std::string(out), S("/srv/queue/f.dat"));
    EXPECT_EQ(KtrioPathModify(nullptr, "queue", "f.dat", out), QP_OK);
    EXPECT_EQ(std::string(out), S("queue/f.dat"));
    EXPECT_EQ(KtrioPathModify(S("/srv").c_str(), nullptr, "f.dat", out), QP_OK);
    EXPECT_EQ(std::string(out), S("/srv/f.dat"));
}

TEST(Paths, ReduceSplitsAtTheLastSeparator)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    // "x.log" and "/x.log" both give an empty folder. After the split a name in the root can't be
    // told from one without a folder, so joining the two parts again may lose the leading
    // separator.
    const Case cases[] = {
        {"/var/log/x.log", "/var/log", "x.log"},
        {"x.log", "", "x.log"},
        {"/x.log", "", "x.log"},
        {"a/b/c", "a/b", "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char folder[KTRIO_MAX_PATH];
        char name[KTRIO_MAX_PATH];
        ASSERT_EQ(KtrioPathReduce(S(c.path).c_str(), folder, name), QP_OK);
        EXPECT_EQ(std::string(folder), S(c.folder));
        EXPECT_EQ(std::string(name), S(c.name));
        // The name output is optional; the folder must come out the same without it.
        ASSERT_EQ(KtrioPathReduce(S(c.path).c_str(), folder, nullptr), QP_OK);
        EXPECT_EQ(std::string(folder), S(c.folder));
    }
    char folder[KTRIO_MAX_PATH];
    // An empty path has its own code, apart from the one for null arguments.
    EXPECT_EQ(KtrioPathReduce("", folder, nullptr), KTRIO_ERR_EMPTY_PATH);
    EXPECT_EQ(KtrioPathReduce(nullptr, folder, nullptr), KTRIO_ERR_GENERAL);
    EXPECT_EQ(KtrioPathReduce("a", nullptr, nullptr), KTRIO_ERR_GENERAL);
}

// Treats "/opt/qp/bin/" and "/opt/qp/bin" alike, so a folder's own name can be had from either
// spelling. For "/" nothing is left once the separator is gone, which counts as an empty path.
TEST(Paths, ReduceExtIgnoresOneTrailingSeparator)
{
    char folder[KTRIO_MAX_PATH];
    char name[KTRIO_MAX_PATH];
    ASSERT_EQ(KtrioPathReduceExt(S("/opt/qp/bin/").c_str(), folder, name), QP_OK);
    EXPECT_EQ(std::string(folder), S("/opt/qp"));
    EXPECT_EQ(std::string(name), "bin");
    ASSERT_EQ(KtrioPathReduceExt(S("/opt/qp/bin").c_str(), folder, nullptr), QP_OK);
    EXPECT_EQ(std::string(folder), S("/opt/qp"));
    EXPECT_EQ(KtrioPathReduceExt(S("/").c_str(), folder, name), KTRIO_ERR_EMPTY_PATH);
}

#if defined(_WIN32)
TEST(Paths, WindowsRootsAreNotReduced)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    // A drive or a "\\srv\share" root is one unit: it comes back whole as the name, with an empty
    // folder. The separator after "C:\dir" is ignored by the plain reduce too, unlike on Linux.
    // Both "/" and "\" split, and those left in the folder are not converted.
    const Case cases[] = {
        {"C:", "", "C:"},
        {"C:\\", "", "C:"},
        {"\\\\srv\\share", "", "\\\\srv\\share"},
        {"\\\\srv\\share\\dir", "\\\\srv\\share", "dir"},
        {"C:\\dir\\", "C:", "dir"},
        {"C:/dir/f.txt", "C:/dir", "f.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char folder[KTRIO_MAX_PATH];
        char name[KTRIO_MAX_PATH];
        ASSERT_EQ(KtrioPathReduce(c.path, folder, name), QP_OK);
        EXPECT_EQ(std::string(folder), c.folder);
        EXPECT_EQ(std::string(name), c.name);
    }
    char out[KTRIO_MAX_PATH];
    // The separator is added after the colon as well. "C:a" would mean a file in the drive's
    // current folder.
    EXPECT_EQ(KtrioPathBuild("C:", "a", nullptr, nullptr, out), QP_OK);
    EXPECT_EQ(std::string(out), "C:\\a");
}
#else
// The last separator is where the path is split, so a path ending in one has an empty name. Use
// `KtrioPathReduceExt` where the last folder's name is wanted.
TEST(Paths, LinuxReduceKeepsATrailingSeparator)
{
    char folder[KTRIO_MAX_PATH];
    char name[KTRIO_MAX_PATH];
    ASSERT_EQ(KtrioPathReduce("/var/log/", folder, name), QP_OK);
    EXPECT_EQ(std::string(folder), "/var/log");
    EXPECT_EQ(std::string(name), "");
}
#endif

TEST(Paths, ExtractNameOfAPathOrAnOpenFile)
{
    char name[KTRIO_MAX_PATH];
    EXPECT_EQ(KtrioExtractName(nullptr, S("/srv/data/x.log").c_str(), name), QP_OK);
    EXPECT_EQ(std::string(name), "x.log");
    // A colon ends the folder part just as a separator does.
    EXPECT_EQ(KtrioExtractName(nullptr, "host:file.txt", name), QP_OK);
    EXPECT_EQ(std::string(name), "file.txt");
    EXPECT_EQ(KtrioExtractName(nullptr, nullptr, name), KTRIO_ERR_BAD_HANDLE);

    TempFolder dir;
    KTRIO_HANDLE h;
    ASSERT_EQ(_KtrioCreate((dir / "open.dat").c_str(), 0, 0, &h), QP_OK);
    // An open handle wins over the path argument.
    EXPECT_EQ(KtrioExtractName(&h, "ignored", name), QP_OK);
    EXPECT_EQ(std::string(name), "open.dat");
    ASSERT_EQ(KtrioClose(&h), QP_OK);
    // A closed handle is an error even though a path is given: the function does not fall back to
    // the path. For that the handle must be null.
    EXPECT_EQ(KtrioExtractName(&h, "ignored", name), KTRIO_ERR_BAD_HANDLE);
}

TEST(Paths, StorageStringAllocatesAndGrowsItsBlock)
{
    // Starts as null, so the first call has to allocate. Later calls reuse the handle and may have
    // to enlarge the block.
    MM_VOID block = nullptr;
    ASSERT_EQ(KtrioPathToStorageString("short", &block), QP_OK);
    ASSERT_NE(block, nullptr);
    // The temporary guard lives until the end of the statement, so the text is still locked while
    // it is compared.
    EXPECT_STREQ(static_cast<const char*>(KtrmmLockGuard<const char>(block).get()), "short");
    ASSERT_EQ(KtrioPathToStorageString("a rather longer path text", &block), QP_OK);
    // The text has 25 characters, and the block must also hold the terminator.
    EXPECT_GE(KtrmmSize(block), 26u);
    EXPECT_STREQ(static_cast<const char*>(KtrmmLockGuard<const char>(block).get()),
                 "a rather longer path text");
    // A null path is stored as an empty text and the block stays allocated, so the caller still
    // has to free it.
    ASSERT_EQ(KtrioPathToStorageString(nullptr, &block), QP_OK);
    EXPECT_STREQ(static_cast<const char*>(KtrmmLockGuard<const char>(block).get()), "");
    EXPECT_EQ(KtrmmFree(block), QP_OK);
    EXPECT_EQ(KtrioPathToStorageString("x", nullptr), KTRIO_ERR_GENERAL);
}

TEST(Paths, BuildExtTellsAFolder)
{
    TempFolder dir;
    WriteFile(dir / "f.txt", "x");
    char out[KTRIO_MAX_PATH];
    // Neither 0 nor 1, so the first call has to set it.
    int isFolder = -1;
    EXPECT_EQ(KtrioPathBuildExt(out, dir.c_str(), &isFolder), QP_OK);
    EXPECT_EQ(isFolder, 1);
    EXPECT_EQ(std::string(out), dir.path());
    EXPECT_EQ(KtrioPathBuildExt(out, (dir / "f.txt").c_str(), &isFolder), QP_OK);
    EXPECT_EQ(isFolder, 0);
    // A missing path is no error and reports 0, the same as a file. The flag therefore doesn't
    // tell whether the path exists.
    EXPECT_EQ(KtrioPathBuildExt(out, (dir / "missing").c_str(), &isFolder), QP_OK);
    EXPECT_EQ(isFolder, 0);
}

TEST(Folders, CreateMakesTheMissingParentsDownwards)
{
    TempFolder dir;
    // Just "a" exists, so the call below has to create "b" before "c".
    std::filesystem::create_directories(dir / "a");
    EXPECT_EQ(KtrioDirCreate((dir / "a/b/c").c_str()), QP_OK);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_EQ(KtrioDirCreate((dir / "a/b/c").c_str()), QP_OK);   // exists
    EXPECT_EQ(KtrioDirCreate((dir / "a/b/d/").c_str()), QP_OK);  // a trailing separator
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/d"));

    WriteFile(dir / "file", "x");
    // A file stands where a folder is needed, first as the target itself and then as a parent.
    // Unlike an existing folder this is an error, and both cases give the same code.
    EXPECT_EQ(KtrioDirCreate((dir / "file").c_str()), KTRIO_ERR_ACCESS);
    EXPECT_EQ(KtrioDirCreate((dir / "file/sub").c_str()), KTRIO_ERR_ACCESS);

    // Creates the folders above the last name and not the file, leaving that to the caller.
    EXPECT_EQ(KtrioDirCreateForFile((dir / "p/q/f.txt").c_str()), QP_OK);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "p/q"));
    EXPECT_FALSE(Exists(dir / "p/q/f.txt"));

    // The variant with the underscore makes one level and is stricter: an existing folder is an
    // error, and so is a missing parent.
    EXPECT_EQ(_KtrioDirCreate((dir / "one").c_str()), QP_OK);
    EXPECT_EQ(_KtrioDirCreate((dir / "one").c_str()), KTRIO_ERR_ACCESS);
    EXPECT_EQ(_KtrioDirCreate((dir / "x/y").c_str()), KTRIO_ERR_NOT_FOUND);
    // Removes an empty folder only; "a" still holds "b" at this point. `KtrioDirRemoveAll` is the
    // call for a filled one.
    EXPECT_EQ(KtrioDirRemove((dir / "a").c_str()), KTRIO_ERR_GENERAL);  // not empty
    EXPECT_EQ(KtrioDirRemove((dir / "one").c_str()), QP_OK);
    EXPECT_EQ(KtrioDirRemove((dir / "one").c_str()), KTRIO_ERR_NOT_FOUND);
}

TEST(Folders, RemoveAllByMode)
{
    struct Case {
        int mode;
        bool rootKept;
        bool subfoldersKept;
    };
    // In all four modes the files go at every depth; the mode decides about the folders.
    // `KTRIO_REMOVE_TREE` removes the root too, `KTRIO_REMOVE_FILES_ONLY` keeps all folders, and 0
    // and 1 keep the root but drop the folders in it.
    const Case cases[] = {
        {KTRIO_REMOVE_TREE, false, false},
        {KTRIO_REMOVE_FILES_ONLY, true, true},
        {0, true, false},
        {1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new tree for each row, since the call under test destroys it.
        TempFolder dir;
        const std::string root = dir / "root";
        std::filesystem::create_directories(dir / "root/sub/deeper");
        WriteFile(dir / "root/f1", "1");
        WriteFile(dir / "root/sub/f2", "2");
        WriteFile(dir / "root/sub/deeper/f3", "3");
        EXPECT_EQ(KtrioDirRemoveAll(root.c_str(), c.mode), QP_OK);
        // `rootKept` is checked apart from the subfolders because modes 0 and 1 treat the two
        // differently.
        EXPECT_EQ(Exists(root), c.rootKept);
        EXPECT_FALSE(Exists(dir / "root/f1"));
        EXPECT_EQ(Exists(dir / "root/sub/deeper"), c.subfoldersKept);
        EXPECT_FALSE(Exists(dir / "root/sub/f2"));
        EXPECT_FALSE(Exists(dir / "root/sub/deeper/f3"));
    }
    TempFolder dir;
    EXPECT_EQ(KtrioDirRemoveAll((dir / "missing").c_str(), KTRIO_REMOVE_TREE), KTRIO_ERR_NOT_FOUND);
}

#if !defined(_WIN32)
TEST(Folders, RemoveAllNeverFollowsALinkOutOfTheTree)
{
    TempFolder dir;
    std::filesystem::create_directories(dir / "outside");
    WriteFile(dir / "outside/keep.txt", "keep");
    std::filesystem::create_directories(dir / "tree");
    // The first argument is the target and the second the new link. A removal that took the link
    // for a folder would go on into "outside" and delete the file there.
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/link");
    EXPECT_EQ(KtrioDirRemoveAll((dir / "tree").c_str(), KTRIO_REMOVE_TREE), QP_OK);
    // The tree can be gone only if the link itself was removed as an entry.
    EXPECT_FALSE(Exists(dir / "tree"));
    EXPECT_EQ(ReadFile(dir / "outside/keep.txt"), "keep");
}
#endif

TEST(Listing, APatternSelectsEntries)
{
    TempFolder dir;
    // The names are chosen to expose wrong matching: "xalog" would fit "x.log" if the dot stood
    // for any character, and "ab.1" must fail "*.0?1".
    for (const char* name : {"x.log", "y.txt", "xalog", "ab.001", "ab.011", "ab.1"})
        WriteFile(dir / name, "z");
    std::filesystem::create_directories(dir / "sub.log");

    struct Case {
        const char* pattern;
        uint32_t flags;
        std::set<std::string> names;
    };
    // Folders appear only with `KTRIO_FIND_FOLDERS`, even if their name fits, as "sub.log" shows.
    // An empty pattern selects the same files as "*".
    const Case cases[] = {
        {"*.log", 0, {"x.log"}},
        {"*.log", KTRIO_FIND_FOLDERS, {"x.log", "sub.log"}},
        {"x.log", 0, {"x.log"}},  // "." is no wildcard
        {"*.0?1", 0, {"ab.001", "ab.011"}},
        {"[xy].*", 0, {"x.log", "y.txt"}},
#if !defined(_WIN32)
        {"ab.\\*", 0, {}},  // an escaped "*" is literal (on Windows "\\" separates folders)
#endif
        {"", 0, {"x.log", "y.txt", "xalog", "ab.001", "ab.011", "ab.1"}},
        {"*", KTRIO_FIND_FOLDERS, {"x.log", "y.txt", "xalog", "ab.001", "ab.011", "ab.1", "sub.log"}},
        {"nothing*", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        RESULT end = 0;
        EXPECT_EQ(ListAll(dir.path(), c.pattern, c.flags, &end), c.names);
        // A pattern without a match ends with the same code as a finished listing, so finding
        // nothing is not a failure.
        EXPECT_EQ(end, KTRIO_ERR_NO_MORE_FILES);
    }
}

TEST(Listing, DeliversFullPathsAttributesAndInfo)
{
    TempFolder dir;
    WriteFile(dir / "x.log", "0123456789");
    WriteFile(dir / "y.txt", "z");
    std::filesystem::create_directories(dir / "sub");

    KTRIO_FIND find;
    char path[KTRIO_MAX_PATH];
    uint32_t attribute = 99;
    ASSERT_EQ(KtrioFileFindFirstPattern(dir.c_str(), "*.log", 0, &find, path, &attribute), QP_OK);
    EXPECT_EQ(std::string(path), dir / "x.log");
    EXPECT_EQ(attribute, KTRIO_ATTR_READ_WRITE);
    uint64_t size = 0;
    uint32_t modified = 0;
    // Size and time belong to the entry found last, so this call has to come before the next
    // `KtrioFileFindNext`.
    ASSERT_EQ(KtrioFileFindInfo(path, &find, &size, &modified), QP_OK);
    EXPECT_EQ(size, 10u);
    // Seconds since 1970 in GMT, as the system keeps them.
    const uint32_t now = KtrdateGetMachineGMT();
    // Subtracts the smaller from the larger because the values are unsigned and a negative
    // difference would wrap. The clock and the file's time may differ by up to two minutes.
    EXPECT_LE(modified > now ? modified - now : now - modified, 120u);
    EXPECT_EQ(KtrioFileFindNext(&find, path, &attribute), KTRIO_ERR_NO_MORE_FILES);
    // Asking again after the end repeats the end code.
    EXPECT_EQ(KtrioFileFindNext(&find, path, &attribute), KTRIO_ERR_NO_MORE_FILES);
    EXPECT_EQ(KtrioFileFindClose(&find), QP_OK);

    ASSERT_EQ(KtrioFileFindFirstPattern(dir.c_str(), "s*", KTRIO_FIND_FOLDERS, &find, path, &attribute),
              QP_OK);
    EXPECT_EQ(attribute, KTRIO_ATTR_FOLDER);
    EXPECT_EQ(KtrioFileFindClose(&find), QP_OK);
    // Closing twice is allowed, so cleanup code need not remember whether it has already run.
    EXPECT_EQ(KtrioFileFindClose(&find), QP_OK);
}

TEST(Listing, ErrorsOfTheFolderAndThePattern)
{
    TempFolder dir;
    KTRIO_FIND find;
    char path[KTRIO_MAX_PATH];
    // A missing folder and an empty one give different codes. The attribute output may be null.
    EXPECT_EQ(KtrioFileFindFirst((dir / "missing").c_str(), 0, &find, path, nullptr), KTRIO_ERR_NOT_FOUND);
    EXPECT_EQ(KtrioFileFindFirst(dir.c_str(), 0, &find, path, nullptr), KTRIO_ERR_NO_MORE_FILES);
    // The bracket is not closed, so the pattern is refused as a whole instead of being matched
    // literally.
    EXPECT_EQ(KtrioFileFindFirstPattern(dir.c_str(), "[ab", 0, &find, path, nullptr), KTRIO_ERR_GENERAL);
    EXPECT_EQ(KtrioFileFindFirst(nullptr, 0, &find, path, nullptr), KTRIO_ERR_GENERAL);
    // Not used in a first call. Its initial state must already count as a finished listing that
    // can be closed.
    KTRIO_FIND never;
    EXPECT_EQ(KtrioFileFindNext(&never, path, nullptr), KTRIO_ERR_NO_MORE_FILES);
    EXPECT_EQ(KtrioFileFindClose(&never), QP_OK);
}

namespace {

// Shared between `CountingCreate` and the test, which resets both before each row.
int g_createCalls = 0;
RESULT g_createAnswer = 0;

// Replaces the real create routine, so the test can choose the answer and count the calls. It
// opens nothing and leaves `handle` alone, which suits just the failing answers used here.
RESULT CountingCreate(const char* path, uint16_t flags, uintptr_t value, KTRIO_HANDLE* handle)
{
    ++g_createCalls;
    // The test passes 0 as flags, so the exclusive flag has to be added by
    // `KtrioPath31CreatePrim`. With it a create fails on an existing file instead of opening that
    // file. The value 77 must arrive unchanged.
    EXPECT_TRUE(flags & KTRIO_OPEN_EXCLUSIVE);
    EXPECT_EQ(value, 77u);
    return g_createAnswer;
}

}  // namespace

TEST(UniqueFiles, CreateMakesNewShortNamesInTheFolder)
{
    TempFolder dir;
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        char buffer[KTRIO_MAX_PATH];
        // The buffer is input and output: it enters with the folder and returns with the full path
        // of the new file. It is filled again in each round for that reason.
        std::strcpy(buffer, (dir.path() + "  ").c_str());  // trailing blanks are dropped
        KTRIO_HANDLE h;
        ASSERT_EQ(KtrioPath31CreatePrim(buffer, nullptr, 0x0034, &h, 'x', 0, 0, _KtrioCreate), QP_OK);
        EXPECT_TRUE(KtrioIsFileOpen(&h));
        EXPECT_EQ(KtrioClose(&h), QP_OK);
        const std::filesystem::path made(buffer);
        EXPECT_EQ(made.parent_path().string(), dir.path());
        const std::string name = made.filename().string();
        // Eight characters, a dot and three more make 12. The first is the letter passed in, and a
        // null extension becomes "000".
        ASSERT_EQ(name.size(), 12u);
        EXPECT_EQ(name[0], 'x');
        EXPECT_EQ(name.substr(8), ".000");
        EXPECT_TRUE(Exists(buffer));
        names.insert(name);
    }
    // The set drops duplicates, so a size of 3 means that three different names were made in the
    // one folder.
    EXPECT_EQ(names.size(), 3u);
}

TEST(UniqueFiles, CreateStopsOrGivesUpByTheRoutinesAnswer)
{
    TempFolder dir;
    struct Case {
        RESULT answer;
        int calls;
        RESULT rc;
    };
    // `KTRIO_ERR_ACCESS` is the answer that leads to another attempt. After 350 calls the function
    // gives up with `KTRIO_ERR_MAKE`, not with the routine's own code. The other three answers end
    // the search at once and are passed on as they are.
    const Case cases[] = {
        {KTRIO_ERR_DISK_FULL, 1, KTRIO_ERR_DISK_FULL},
        {KTRIO_ERR_NOT_FOUND, 1, KTRIO_ERR_NOT_FOUND},
        {KTRIO_ERR_CREATE_STOP, 1, KTRIO_ERR_CREATE_STOP},
        {KTRIO_ERR_ACCESS, 350, KTRIO_ERR_MAKE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        g_createCalls = 0;
        g_createAnswer = c.answer;
        char buffer[KTRIO_MAX_PATH];
        std::strcpy(buffer, dir.c_str());
        KTRIO_HANDLE h;
        EXPECT_EQ(KtrioPath31CreatePrim(buffer, "que", 0, &h, 0, 77, 0, CountingCreate), c.rc);
        EXPECT_EQ(g_createCalls, c.calls);
        // After a failure the buffer holds the folder again and not the last name tried, so the
        // caller can use it for another attempt.
        EXPECT_EQ(std::string(buffer), dir.path());
    }
    char missing[KTRIO_MAX_PATH];
    std::strcpy(missing, (dir / "missing").c_str());
    KTRIO_HANDLE h;
    EXPECT_EQ(KtrioPath31CreatePrim(missing, nullptr, 0, &h, 'x', 0, 0, nullptr), KTRIO_ERR_NOT_FOUND);
}

TEST(UniqueFiles, RenameMovesToAUniqueName)
{
    TempFolder dir;
    std::filesystem::create_directories(dir / "queue");
    WriteFile(dir / "x1", "one");
    char target[KTRIO_MAX_PATH];
    // As with creating, the buffer brings the target folder and takes back the complete new path.
    std::strcpy(target, (dir / "queue").c_str());
    ASSERT_EQ(_KtrioRename31Unique((dir / "x1").c_str(), target, "dat", 'q', 0), QP_OK);
    EXPECT_EQ(std::filesystem::path(target).parent_path().string(), dir / "queue");
    EXPECT_EQ(std::filesystem::path(target).filename().string().substr(8), ".dat");
    EXPECT_EQ(ReadFile(target), "one");
    EXPECT_FALSE(Exists(dir / "x1"));

    // Keeping the file's own folder.
    char again[KTRIO_MAX_PATH] = "ignored";
    // With 1 as the last argument the file stays in its present folder, and what the buffer held
    // before the call is not used as a folder.
    ASSERT_EQ(_KtrioRename31Unique(target, again, nullptr, 0, 1), QP_OK);
    EXPECT_EQ(std::filesystem::path(again).parent_path().string(), dir / "queue");
    EXPECT_EQ(ReadFile(again), "one");

    // The source is missing, which is reported as such rather than as a failure to find a free
    // name.
    EXPECT_EQ(_KtrioRename31Unique((dir / "none").c_str(), again, nullptr, 0, 1), KTRIO_ERR_NOT_FOUND);
}
