// Between the engine's field arrays and the protocol library's fields: requests go out through the
// library's form encoder, replies come in through its record decoder and become field arrays.
#pragma once

#include "common/wire/client_proto.h"
#include "server/base/fields.h"

namespace qpenv {

// The fields of `array` (null: none) in the library's form, in order, nested arrays included. Which fields
// reach the wire (not method 1, not types 2 and 14) is the encoder's rule.
qpwire::Fields WireFieldsOf(const FIELD* array);
// A new field array of `fields` into *array (null when `fields` is empty); the caller frees it with
// FreeFields. 0, or a field-array or memory code (then *array is null).
RESULT FieldArrayOf(const qpwire::Fields& fields, FIELD** array);

}  // namespace qpenv
