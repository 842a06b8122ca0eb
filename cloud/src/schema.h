#pragma once
// The schema of each storage, step by step. Both go through the same versions, so a step
// number means the same tables in either.
#include <vector>

#include "db.h"

namespace qvc {

const std::vector<Migration>& sqlite_schema();
const std::vector<Migration>& postgres_schema();

}  // namespace qvc
