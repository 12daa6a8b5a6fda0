// Settings of the directory server plug-in, given as "name=value" words after its init function on each
// olcPlugin line: treeName (the directory tree name that dotted names end with), base (the DN of the
// tree's root entry) and expiredAttribute (an entry attribute that is TRUE when the entry's password has
// expired; optional).
#pragma once

#include <string>

namespace qpslapi {

struct PluginConfig {
    std::string tree_name;
    std::string base;
    std::string expired_attribute;
};

// Reads the words of one olcPlugin line; words of other forms are ignored. Both init functions call it
// with the same words while slapd reads its configuration, before any operation runs.
void ReadPluginArguments(int argc, char** argv);
// The settings read so far.
const PluginConfig& Config();

}  // namespace qpslapi
