// Reading the plug-in descriptors: every "*.plx" file directly in the "plugins" folder beside the
// program, an XML document whose "Quillpost" root holds "plugin" elements with their actions, tabs and
// listeners. Each of those becomes one record at the tail of PluginList (plugin_list.h), in the order
// the folder lists the files and the documents hold the elements; the libraries they name are loaded
// (and their init functions called) as they are read. Main thread, at start and at exit.
#pragma once

#include <string>

namespace qpcl {

// Reads the descriptors of the program folder's "plugins" folder.
void LoadPlugins();
// Reads the descriptors of `folder` (ending in "\"), whose files the descriptors' bare names name.
void LoadPluginsFrom(const std::wstring& folder);
// Reads one descriptor; one that the XML parser cannot read is reported in a message box (text 920
// with the path, the parser's code, line and reason) and adds nothing.
void LoadPluginDescriptor(const std::wstring& path, const std::wstring& folder);
// Calls every loaded library's unload function, frees the libraries and empties PluginList.
void UnloadPlugins();

// The file a descriptor's "image" or "dll" value names: as written when it has a backslash after its
// first character, else in `folder`; empty for a value longer than 259 characters.
std::wstring PluginFilePath(const std::wstring& folder, const std::wstring& value);

}  // namespace qpcl
