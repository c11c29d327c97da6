// A library built without databases compiled ahead of time: every database is compiled when needed.
#include "hyperscan/precompiled_databases.h"

namespace qarvo3 {

std::span<const PrecompiledDatabase> BuiltInDatabaseEntries() noexcept { return {}; }

}  // namespace qarvo3
