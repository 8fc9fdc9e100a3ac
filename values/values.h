// Value services: storage and conversion of every value type, type descriptors and CLEAR,
// day numbers and time values, text comparison and case tables.
#pragma once
#include "values/dates.h"
#include "values/descriptor.h"
#include "values/field_types.h"
#include "values/numbers.h"
#include "values/texts.h"
#include "values/type_code.h"
#include "values/value_type.h"
