// Value services: storage and conversion of every value type, type descriptors and CLEAR,
// day numbers and time values, text comparison and case tables.
#pragma once
#include "screen/values/dates.h"
#include "screen/values/descriptor.h"
#include "screen/values/field_types.h"
#include "screen/values/numbers.h"
#include "screen/values/texts.h"
#include "screen/values/type_code.h"
