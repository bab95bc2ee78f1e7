// What txt_to_dbf and update_oper_temp share (txt_update_apply.cpp): the tables a file's
// application opens, its staging cursor, its transaction, and the steps of its lines.
#pragma once

#include "libs/zprutina/txt_update.h"
#include "libs/zprutina/zorp_rutina.h"

#include <functional>
#include <string>
#include <vector>

namespace zorp::zprutina::txt {

// The staging cursor's first column, the line's update flag.
inline constexpr std::string_view kFlagColumnName = "flag_actualizacion";

// The tables opened for one file's application, each once, kept open until the file's
// transaction has ended (a table closed inside a transaction would not see its own writes
// when opened again) and closed together, their pending buffered changes dropped.
class OpenTables {
  public:
    explicit OpenTables(runtime::Runtime& rt) : rt_(rt) {}
    ~OpenTables();
    OpenTables(const OpenTables&) = delete;
    OpenTables& operator=(const OpenTables&) = delete;

    // An alias opened by the caller, closed with the others.
    void adopt(const std::string& alias);
    // `table` of the database, opened for exclusive use in the order of `tag` (or the one
    // already open under its name, set to that order); null when it could not be opened (the
    // error handler has been told).
    runtime::Area* open(ZorpRutina& rutina, std::string_view table, std::string_view tag);
    void pack(std::string_view alias);
    void close_all();
    // How many openings failed.
    int failures() const { return failures_; }

  private:
    runtime::Runtime& rt_;
    std::vector<std::string> aliases_;
    int failures_ = 0;
};

// The staging cursor of one file: the update flag and every field of the target, the file's
// lines read into it in order (the whole file checked first: a line that does not fit is an
// error naming the file, the line and the field, and nothing is kept).
class Staging {
  public:
    Staging(runtime::Runtime& rt, std::string alias, runtime::Area& target,
            const std::string& file);
    runtime::Area& area() { return *area_; }
    std::uint32_t rows() const { return rows_; }
    // The years (characters 4 to 7) of the lines that carry a flag the update acts on, each
    // once, in the order they first appear.
    const std::vector<std::string>& years() const { return years_; }

  private:
    runtime::Area* area_ = nullptr;
    std::uint32_t rows_ = 0;
    std::vector<std::string> years_;
};

// Field number of `column` in `a`; an error naming the table and the field when absent.
int column_of(runtime::Area& a, std::string_view column);

// The flags a line may carry; any other is ignored.
bool acts_on(std::string_view flag);

// One file's transaction: begun by the caller; rolled back unless ended, however the scope
// ends (down to the level it was begun at).
class Transaction {
  public:
    Transaction(engine::session::Session& s, int outer) : s_(s), outer_(outer) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void end();
    void rollback();
    std::string failure;  // why the commit failed, for the message

  private:
    engine::session::Session& s_;
    int outer_;
    bool open_ = true;
};

// Every column of `layout` (memos apart: a TXT line cannot carry them) copied from the column
// of the same name of `from` to that of `to`.
class FieldCopy {
  public:
    FieldCopy(runtime::Area& from, runtime::Area& to, runtime::Area& layout);
    // The values of `from`'s current row for `to`'s fields.
    std::vector<std::pair<int, engine::Value>> values(engine::session::WorkArea& from) const;
    void apply(engine::session::WorkArea& from, engine::session::WorkArea& to) const {
        to.replace(values(from));
    }

  private:
    std::vector<std::pair<int, int>> fields_;  // (to, from)
};

// The fields a tag's key joins ("a+b+c"), for a table without a known target.
std::vector<std::string> tag_fields(runtime::Area& table, const std::string& key);

// Marks deleted, in each table of cleared_tables() (the target among them), the rows of `year`
// found from its first row in the table's tag, with a status message per row.
void clear_year(ZorpRutina& rutina, Statements& run, OpenTables& open, runtime::Area& target,
                const std::string& year);

// Applies staging row `row` to the target (the search, the insert or overwrite, the deletion
// with its cascade).
class LineApplier {
  public:
    LineApplier(ZorpRutina& rutina, Statements& run, OpenTables& open, runtime::Area& target,
                Staging& staging, const std::vector<std::string>& key_fields, Extra extra);
    void operator()(std::uint32_t row);

  private:
    void cascade(const std::string& key);
    ZorpRutina& rutina_;
    Statements& run_;
    OpenTables& open_;
    runtime::Area& target_;
    runtime::Area& staging_;
    Extra extra_;
    FieldCopy copy_;
    std::vector<int> key_in_staging_, key_in_target_;
    // Offsets and widths in the records of the key fields and of the flag.
    std::vector<std::pair<std::uint32_t, int>> staging_key_, target_key_, flag_slice_;
    std::string flag_, key_, found_key_;  // of the line being applied
    std::vector<int> cascade_key_;        // the target's fields the cascade's key joins
};

// tipo_ctb of every row from its mayor: "3" when it begins with "0", "2" with "9", else "1".
// `after(n)` is called after the n-th row; false stops.
void recompute_tipo_ctb(runtime::Area& target, const std::function<bool(std::uint32_t)>& after);

// OPERACION_TEMP rebuilt for each year inside the caller's transaction: the year's rows
// deleted, the distinct combinations of operations and phases inserted, then the "999" rows
// of classifiers that have no sequence "000". Deleted rows of the sources take no part. False
// when one of the five tables could not be opened (nothing is changed then).
bool rebuild_oper_temp(ZorpRutina& rutina, Statements& run, OpenTables& open,
                       const std::vector<std::string>& years);

}  // namespace zorp::zprutina::txt
