// A search run inside the directory server on behalf of the plug-in, with its results held until the
// object goes.
#pragma once

#include "platform/slapd_plugin/slapi.h"

#include <string>
#include <vector>

namespace qpslapi {

class InternalSearch {
  public:
    // Runs the search at once; `attributes` null-free names, empty for all.
    InternalSearch(const std::string& base, int scope, const std::string& filter,
                   const std::vector<std::string>& attributes);
    ~InternalSearch();
    InternalSearch(const InternalSearch&) = delete;
    InternalSearch& operator=(const InternalSearch&) = delete;

    // The LDAP result code of the search (LDAP_OTHER when it could not run).
    int result() const { return result_; }
    // The entries found; valid while this object lives.
    const std::vector<Slapi_Entry*>& entries() const { return entries_; }

  private:
    Slapi_PBlock* pb_ = nullptr;
    int result_ = LDAP_OTHER;
    std::vector<Slapi_Entry*> entries_;
};

}  // namespace qpslapi
