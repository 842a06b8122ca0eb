#pragma once
#include "bridge/json.h"

namespace qv {

// The command catalogue as data: one object per command (name, runs, args with their types and
// defaults), in catalogue order. The Page's typed command map is checked against this form.
Json catalogue_json();

}  // namespace qv
