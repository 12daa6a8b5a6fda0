// The one source of the library that carries the test programs' precompiled GoogleTest headers.
#include <gtest/gtest.h>
