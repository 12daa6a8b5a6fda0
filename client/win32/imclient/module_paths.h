// Paths in the program's own folder and the dialog font of the client.
#pragma once

#include <windows.h>

#include <string>

namespace qpcl {

// The program's folder + "\" + the last component of `name` (after its last "\").
std::wstring MakeModulePath(const std::wstring& name);
// `path` up to, not including, its last "\"; empty without one.
std::wstring GetFolderOfPath(const std::wstring& path);
// The client's help file beside the program: "QPCL" + the user-interface language's two letters + its
// country's two letters when set + ".CHM".
std::wstring HelpFilePath();
// The program file's full path (GetModuleFileNameW of the program, any length); empty on failure.
std::wstring ProgramPath();

// The dialog font: face string 60 at 8 points, weight 500; null (nothing made) when the system would
// choose another face. The caller owns the font.
HFONT CreateDialogFont(HWND window);

}  // namespace qpcl
