// Reading the plug-in descriptors ("*.plx" XML files in the "plugins" folder beside the program) into
// `PluginList`, loading their libraries with their init functions at start, and calling the unload
// functions and freeing the libraries at exit. Descriptors are read with the system's XML DOM through
// COM, so the thread must have COM initialised. Main thread only.
#pragma once

#include <string>

#include "client/win32/imclient/plugin_list.h"

namespace qpcl {

// The longest "image" or "dll" value that is used; a longer one is ignored.
inline constexpr size_t kPluginPathLimit = 259;

// The program's folder + "\plugins\".
std::wstring PluginsFolder();

// Reads every descriptor of `PluginsFolder()` (see LoadPluginsFrom).
void LoadPlugins();
// Appends to `PluginList` the records of every "*.plx" file directly in `folder` (ending in "\"), files
// in the order the file system lists them. A file that does not parse shows message 920 (path, error
// code, line, reason) and adds nothing. Each library is loaded as it is read and its init function run.
void LoadPluginsFrom(const std::wstring& folder);
// The records of the one descriptor `path`; `pluginsFolder` resolves its "image" and "dll" values.
void LoadPluginDescriptor(const std::wstring& path, const std::wstring& pluginsFolder);

// For each record in list order: its library's unload function, then the library is freed. Empties
// `PluginList`.
void UnloadPlugins();

// The file an "image" or "dll" value names. A fully qualified value ("C:\...", "\\server\...") stays as
// written; any other value is taken under `pluginsFolder` (a single leading "\" dropped), never under
// the current folder. Empty for an empty value or one longer than kPluginPathLimit.
std::wstring ResolvePluginPath(const std::wstring& pluginsFolder, const std::wstring& value);

// Applies one "text" element to `record`'s caption against the language in use (`language`, `country`:
// two letters each, country possibly empty): no language sets the caption when it has none yet; a
// two-letter language equal to `language`, or a four-letter one equal to `language` + `country`
// (non-empty), replaces it (case ignored); any other value is ignored.
void SetPluginText(CPluginInfo& record, const std::wstring& text, const std::wstring& textLanguage,
                   const std::wstring& language, const std::wstring& country);

}  // namespace qpcl
