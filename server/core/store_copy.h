#pragma once

#include "base/result.h"
#include "core/sql_database.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::server {

// Copies the rows of `from` into `to`, a PostgreSQL database at the same schema version holding no
// account yet (its seeded plans are replaced by those of `from`), in one transaction. Answers the
// rows copied per table. Ids and secrets' digests are kept, so sessions and refresh tokens go on working.
// Magic links and the outbox that shows them stay behind.
Result<std::vector<std::pair<std::string, std::int64_t>>> copy_into_empty_database(SqlDatabase& from, SqlDatabase& to);

} // namespace quorvel::server
