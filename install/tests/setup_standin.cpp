// Stand-in for the client's setup program in installer tests: records its own path, its arguments
// and its working folder in the file named by QP_STANDIN_RECORD, then ends.
#include <windows.h>

#include <cstdio>

int main()
{
    char record[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("QP_STANDIN_RECORD", record, sizeof record)) return 2;
    char self[MAX_PATH] = {}, folder[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    GetCurrentDirectoryA(sizeof folder, folder);
    // The arguments: the command line after the program (quoted or not) and its blank.
    const char* line = GetCommandLineA();
    const bool quoted = *line == '"';
    line += quoted;
    while (*line && *line != (quoted ? '"' : ' ')) ++line;
    if (quoted && *line) ++line;
    if (*line == ' ') ++line;
    char temporary[MAX_PATH + 8];
    std::snprintf(temporary, sizeof temporary, "%s.tmp", record);
    FILE* out = std::fopen(temporary, "wb");
    if (!out) return 3;
    std::fprintf(out, "program=%s\nargs=%s\nfolder=%s\n", self, line, folder);
    std::fclose(out);
    // Renamed when complete, so that a waiting test never reads half a record.
    return MoveFileA(temporary, record) ? 0 : 4;
}
