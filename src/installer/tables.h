// TableAccess: the few table reads the installer makes, over OS paths of DBF files (found
// without case). Rows come in table order with records marked deleted left out (the installer
// runs with deleted records hidden); values are the fields' bytes (cp1252, memo bytes whole,
// character fields with their padding). The engine backs it (engine_tables.cpp); tests may
// back it with anything.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::installer {

// One record: field name (lower case) -> bytes. get() of a field the table lacks throws
// zorp::Error 47 naming the table and the field; a long name (as a container keeps it) is also
// found by its first 10 characters, the part a DBF stores.
class Row {
  public:
    Row() = default;
    using Values = std::map<std::string, std::string, std::less<>>;
    Row(std::string table, Values values) : table_(std::move(table)), values_(std::move(values)) {}
    const std::string& get(std::string_view field) const;
    const std::string& table() const { return table_; }

  private:
    std::string table_;
    Values values_;
};

class TableAccess {
  public:
    virtual ~TableAccess() = default;
    // Every live row in table order.
    virtual std::vector<Row> rows(const std::string& dbf_path) = 0;
    // The same, one row at a time: only the row being visited is held (a package's memo
    // files are large). By default over rows().
    virtual void each_row(const std::string& dbf_path,
                          const std::function<void(const Row&)>& visit) {
        for (const Row& r : rows(dbf_path)) visit(r);
    }
    // The same with memo fields streamed: the Row leaves every memo empty, and `memo` hands
    // a memo of the row being visited to its sink piece by piece, so that at most one piece of
    // one file is in memory. By default over each_row (each memo in one piece).
    using MemoSink = std::function<void(std::string_view piece)>;
    using MemoReader = std::function<void(std::string_view field, const MemoSink& sink)>;
    virtual void each_row_streamed(
        const std::string& dbf_path,
        const std::function<void(const Row&, const MemoReader&)>& visit) {
        each_row(dbf_path, [&](const Row& r) {
            visit(r, [&](std::string_view field, const MemoSink& sink) {
                const std::string& bytes = r.get(field);
                if (!bytes.empty()) sink(bytes);
            });
        });
    }
    // The first live row whose key in the order of `tag` begins with `key` (a seek with
    // exact comparison off), or nullopt.
    virtual std::optional<Row> seek(const std::string& dbf_path, std::string_view tag,
                                    std::string_view key) = 0;
    // Opens the table for exclusive use and closes it again: throws zorp::Error (108 file in
    // use, 1 absent, ...) naming the table when that is not possible.
    virtual void open_exclusive(const std::string& dbf_path) = 0;
};

// The engine's tables (DBF, FPT, structural CDX).
std::unique_ptr<TableAccess> engine_tables();

}  // namespace zorp::installer
