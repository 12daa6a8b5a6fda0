/*
 * Parses the plug-in's words into one process-wide settings object, which ReadPluginArguments
 * fills and Config hands out read-only.
 */
#include "platform/slapd_plugin/plugin_config.h"

#include <string_view>

namespace qpslapi {
namespace {

PluginConfig& MutableConfig()
{
    static PluginConfig config;
    return config;
}

}  // namespace

void ReadPluginArguments(int argc, char** argv)
{
    PluginConfig& config = MutableConfig();
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        const std::string_view word(argv[i]);
        // The split is at the first equals sign, so "base=ou=x,o=y" keeps "ou=x,o=y" whole. A
        // repeated name overwrites the earlier value.
        const auto equals = word.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = word.substr(0, equals);
        const std::string value(word.substr(equals + 1));
        if (name == "treeName")
            config.tree_name = value;
        else if (name == "base")
            config.base = value;
        else if (name == "expiredAttribute")
            config.expired_attribute = value;
    }
}

const PluginConfig& Config()
{
    return MutableConfig();
}

}  // namespace qpslapi
