// The server plug-in interface of slapd, whose header declares C functions without C linkage markers.
#pragma once

#include <lber.h>
#include <ldap.h>

extern "C" {
#include <slapi-plugin.h>
}
