// An open registry key, closed when the holder goes.
#pragma once

#include <windows.h>

namespace qpcom {

class RegistryKeyHandle {
  public:
    RegistryKeyHandle() = default;
    RegistryKeyHandle(const RegistryKeyHandle&) = delete;
    RegistryKeyHandle& operator=(const RegistryKeyHandle&) = delete;
    ~RegistryKeyHandle()
    {
        if (key_) RegCloseKey(key_);
    }
    // For RegOpenKeyEx / RegCreateKeyEx (the holder must be empty).
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

}  // namespace qpcom
