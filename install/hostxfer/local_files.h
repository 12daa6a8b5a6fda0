// Local files and folders of the file-copy library on Windows: a file written from the start that
// closes itself, last-write times as 100 ns units since 1601, and "Fileset.ini", the container copy's
// resume record (section [SetupIP], decimal values). Caller's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class LocalFile {
  public:
    LocalFile() = default;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile() { Close(); }

    // Creates or empties `path` for writing; false when it cannot be made.
    bool Create(const std::string& path);
    bool Write(const uint8_t* data, size_t size);
    void SetLastWriteTime(uint64_t fileTime);
    void Close();

  private:
    void* handle_ = nullptr;
};

// The last-write time of an existing file; false when it cannot be read.
bool GetLastWriteTime(const std::string& path, uint64_t* fileTime);
// Creates one folder level; true also when it exists already.
bool MakeFolder(const std::string& path);

// "Fileset.ini" in a local folder.
class FilesetIni {
  public:
    explicit FilesetIni(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // A value as a number in 0..2^32-1; `fallback` when it is missing or not such a number.
    uint32_t Get(const char* name, uint32_t fallback = 0) const;
    void Set(const char* name, uint64_t value) const;

  private:
    std::string path_;
};
