// Test fixture for the file-copy library under Wine: a private HTTP and HTTPS file server (our Python
// server in tests/fixtures, started as a Linux process on free ports of 127.0.0.1 and stopped by its
// "/quit" request) serving a folder of the test's own, its CA trusted through the system settings file,
// progress-message capture and the library's exports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pack_writer.h"

namespace hxtest {

// The system settings file of the process, naming the CA file that each server started replaces with
// its own CA. Made once per process before the library reads its settings.
void PrepareTrust();

// A folder of the test's own under the temporary folder, removed with everything in it at the end.
class TempFolder {
  public:
    explicit TempFolder(const std::string& tag);
    ~TempFolder();
    const std::string& path() const { return path_; }  // ends in '\'

  private:
    std::string path_;
};

class DownloadServer {
  public:
    // Serves root + "files\": creates that folder and starts the server.
    explicit DownloadServer(const std::string& root);
    ~DownloadServer();

    uint16_t plainPort() const { return plain_; }
    uint16_t tlsPort() const { return tls_; }
    // Writes a file the server serves under "/" + name.
    void Put(const std::string& name, const packtest::Bytes& bytes) const;
    // The request log: "plain|tls <request line> <Range or ->" per request.
    std::vector<std::string> Requests() const;

  private:
    std::string root_;
    uint16_t plain_ = 0;
    uint16_t tls_ = 0;
};

// Starts one of our Python test servers (a Linux process) with `arguments` and waits until it has written
// `count` port numbers into `portFile`; throws when it does not.
std::vector<unsigned> StartServerScript(const std::string& script, const std::string& arguments,
                                        const std::string& portFile, size_t count);

// The Unix path of a Windows path (Wine's own mapping).
std::string UnixPath(const std::string& windowsPath);

// File helpers.
bool ReadFileBytes(const std::string& path, packtest::Bytes* out);
bool Exists(const std::string& path);
void WriteFileBytes(const std::string& path, const packtest::Bytes& bytes);
uint64_t LastWriteTime(const std::string& path);
// Every file under `folder`, as relative paths with '\', sorted.
std::vector<std::string> ListFiles(const std::string& folder);

// A message-only window that records the progress messages it receives (sent and posted).
class ProgressWindow {
  public:
    ProgressWindow();
    ~ProgressWindow();
    HWND handle() const { return window_; }
    // Takes the posted messages waiting in the queue, then returns every (message, wParam) seen.
    std::vector<std::pair<unsigned, unsigned>> Messages();

  private:
    HWND window_ = nullptr;
};

// The library's exports, found by name; each must also be the export of its ordinal.
struct HostXfer {
    using ConnectFn = WORD(WINAPI*)(const char*, WORD, WORD);
    using CopyFileFn = WORD(WINAPI*)(const char*, const char*, WORD, HWND, int, char*, int*);
    using CopyFilesetFn = WORD(WINAPI*)(const char*, const char*, WORD, int, HWND, char*, int, int, int*);
    using CreateFilesetFn = WORD(WINAPI*)(const char*, const char*, uint32_t*, WORD, int, int);
    using DisconnectFn = WORD(WINAPI*)(WORD);
    using FindFileFn = WORD(WINAPI*)(const char*, WORD);
    using GetOneFileInfoFn = WORD(WINAPI*)(const char*, char*, WORD, uint32_t*, uint32_t*, uint32_t*);

    ConnectFn ConnectIP = nullptr;
    CopyFileFn CopyFileIP = nullptr;
    CopyFilesetFn CopyFilesetIP = nullptr;
    CreateFilesetFn CreateFilesetIP = nullptr;
    DisconnectFn DisconnectIP = nullptr;
    FindFileFn FindFileIP = nullptr;
    GetOneFileInfoFn GetOneFileInfoIP = nullptr;
    bool ordinalsMatch = false;
};
// Loads the library once per process (after PrepareTrust).
const HostXfer& Library();

}  // namespace hxtest
