// Set queries of the libraries, as C++ over work areas (not a SQL engine): distinct
// combinations, grouped sums, counts and maxima, and joins that seek a tag of the inner table.
// Each reads its sources through their work areas (buffered changes and SET DELETED seen as
// a scan sees them; the pointers are left at end of file) and produces a new memory cursor in
// a work area of the session under `alias`, which becomes current. Rows of a result come in
// the order their first source row was read. Keys compare the fields' stored bytes (texts
// blank-padded, so 'A' and 'A ' are one key).
#pragma once

#include "engine/session/session.h"

#include <functional>
#include <string>
#include <vector>

namespace zorp::engine::query {

using session::Session;
using session::WorkArea;
// Which rows of a source take part (empty: every row).
using RowFilter = std::function<bool(WorkArea&)>;

// SELECT DISTINCT fields FROM source [WHERE filter].
WorkArea& distinct(Session& session, WorkArea& source, const std::vector<int>& fields,
                   std::string alias, const RowFilter& filter = {});

struct Aggregate {
    enum class Kind { Sum, Count, Max } kind = Kind::Count;
    int field = -1;    // the field summed or maximised (Count: unused)
    std::string name;  // the result column (a DBF field name)
};

// SELECT keys, aggregates FROM source [WHERE filter] GROUP BY keys. Sums are N(20, the
// field's decimals), counts N(10), maxima have the field's type (null rows are left out).
WorkArea& group_by(Session& session, WorkArea& source, const std::vector<int>& keys,
                   const std::vector<Aggregate>& aggregates, std::string alias,
                   const RowFilter& filter = {});

// A column of a join's result: a field of the outer (left) or inner (right) source.
struct JoinColumn {
    bool inner = false;
    int field = -1;
};

// SELECT columns FROM outer JOIN inner ON outer.outer_key = inner.inner_key: each outer row
// with every inner row of the same key. When the inner table has a tag whose key is exactly
// the inner key field, each outer row seeks it; otherwise the inner rows are read once into a
// hash. Join a result cursor again for three tables.
WorkArea& join(Session& session, WorkArea& outer, int outer_key, WorkArea& inner, int inner_key,
               const std::vector<JoinColumn>& columns, std::string alias,
               const RowFilter& filter = {});

}  // namespace zorp::engine::query
