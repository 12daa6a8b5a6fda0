// The order of two BSTR holders, code unit by code unit (UTF-16). Any thread.
#pragma once

#include "platform/com/com_ptr.h"

namespace qpcl {

// Negative, 0 or positive. On a common prefix the shorter sorts first; the same holder is equal; a
// missing holder (null) or a missing text sorts before a present one.
int BstrCompare(const qpcom::Bstr* a, const qpcom::Bstr* b);

}  // namespace qpcl
