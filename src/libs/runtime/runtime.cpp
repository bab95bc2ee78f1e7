/*
 * Keeps the session's work areas and the Runtime's own list of Area views in step. The open calls
 * first close the alias, then let the session open the table and add a view over the resulting
 * work area; close drops the view and then the work area. An Area holds a bare pointer to its work
 * area, so it must not outlive it. The current database supplies the rules the session applies to
 * writes, and they are installed and removed together with it.
 */
#include "libs/runtime/runtime.h"

#include "engine/format/dbf.h"

#include "engine/session/container_rules.h"
#include "platform/calendar.h"
#include "platform/path.h"
#include "platform/text.h"

#include <filesystem>

namespace zorp::runtime {

Runtime::Runtime(Clock& clock, ui::Ui& ui, std::string installation_folder)
    : current_folder(std::move(installation_folder)), clock_(clock), ui_(ui), session_(clock) {
    // The constructor's parameter has been moved from by now, so the folder is read from the
    // member.
    globals.gcrutacli = path::with_trailing_slash(current_folder);
    globals.gcolddir = current_folder;
}

Runtime::~Runtime() {
    // The tables first: member tables are closed before the database that holds them.
    areas_.clear();
    session_.close_all();
    close_database();
}

engine::DateTime Runtime::ClockContext::now() const {
    // The clock is read once, so the date and the time of day belong to the same instant. The time
    // becomes milliseconds since midnight: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
    // 3723004.
    const LocalDateTime t = rt_.clock_.now();
    return engine::DateTime{jdn_from_civil(t.date.year, t.date.month, t.date.day),
                            ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond};
}

engine::dbc::Database& Runtime::open_database(const std::string& path) {
    // The old container goes first, so if opening the new one throws, no database is current.
    close_database();
    engine::dbc::OpenDatabaseOptions o;
    o.exclusive = false;
    o.clock = &clock_;
    database_.emplace(engine::dbc::Database::open(path, o));
    session_.set_database_folder(std::filesystem::path(path).parent_path().string());
    session_.set_rules(engine::session::container_rules(session_, *database_, context_));
    return *database_;
}

void Runtime::close_database() {
    // The rules were built over the database object, so they are taken out of the session before
    // that object is destroyed.
    session_.set_rules({});
    database_.reset();
}

NameList* Runtime::list(std::string_view name) {
    if (name.empty() || text::iequal(name, "oCollectionTable")) return &lists.oCollectionTable;
    if (text::iequal(name, "oCollectionMaster")) return &lists.oCollectionMaster;
    if (text::iequal(name, "oCollectionFile")) return &lists.oCollectionFile;
    // The map's keys are case-sensitive but the lookup is not, hence the scan instead of find; of
    // keys differing only in case, the first in map order wins.
    for (auto& [n, l] : collections)
        if (text::iequal(n, name)) return &l;
    return nullptr;
}

Area* Runtime::area(std::string_view alias) {
    for (auto& a : areas_)
        if (text::iequal(a->alias, alias)) return a.get();
    return nullptr;
}

Area::Area(engine::session::WorkArea& area, bool is_cursor, std::vector<std::string> names)
    : alias(area.alias()), cursor(is_cursor), columns(std::move(names)), area_(&area) {}

std::uint32_t Area::recno() {
    const std::uint32_t r = area_->recno();
    return area_->eof() || r == 0 || r > area_->record_count() ? 0 : r;
}

void Area::go(std::uint32_t recno) {
    // Row 0 or a row past the count is turned into end of file by stepping once beyond the last
    // row. With 5 rows, go(6) lands on row 5 and skips one; if go_bottom already reports end of
    // file, no step is taken.
    if (recno == 0 || recno > area_->record_count()) {
        area_->go_bottom();
        if (!area_->eof()) area_->skip(1);
        return;
    }
    area_->go(recno);
}

void Area::replace(std::uint32_t recno, const std::vector<std::pair<int, engine::Value>>& fields) {
    // This is the work area's go, without the end-of-file mapping of Area::go, so recno should
    // name an existing row.
    area_->go(recno);
    area_->replace(fields);
}

void Area::set(std::uint32_t recno, int field, const engine::Value& value) {
    replace(recno, {{field, value}});
}

std::uint32_t Area::insert(const std::vector<std::pair<int, engine::Value>>& fields) {
    area_->insert(fields);
    return area_->recno();
}

void Area::set_deleted(std::uint32_t recno, bool deleted) {
    area_->go(recno);
    if (deleted)
        area_->delete_record();
    else
        area_->recall();
}

int Area::column(std::string_view name) const {
    // A position in columns doubles as the field number, so the long names must stay in field
    // order.
    if (columns.empty()) return table().field_index(name);
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (text::iequal(columns[i], name)) return static_cast<int>(i);
    return -1;
}

std::string Area::column_name(int f) const {
    // The index is not checked: f must be a real field number, not the -1 that column returns for
    // an absent name.
    if (!columns.empty()) return text::lower(columns[static_cast<std::size_t>(f)]);
    return text::lower(table().fields()[static_cast<std::size_t>(f)].name);
}

void shorten_names(std::vector<engine::table::FieldSpec>& specs,
                   const std::vector<std::string>& names) {
    std::vector<std::string> used;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // Each name is made against those already given out, which keeps two long names with the
        // same beginning apart. names needs at least as many entries as specs.
        specs[i].name = engine::format::dbf_field_name(names[i], used);
        used.push_back(specs[i].name);
    }
}

Area& Runtime::create_cursor(std::string alias, std::vector<engine::table::FieldSpec> specs,
                             std::vector<std::string> names) {
    shorten_names(specs, names);
    auto t = engine::table::Table::create_cursor(alias, specs);
    return open_cursor(std::move(alias), std::move(t), std::move(names));
}

Area& Runtime::open(const std::string& path, engine::session::UseOptions options,
                    std::vector<std::string> columns) {
    close(options.alias);
    if (options.mode == engine::session::OpenMode::Default)
        options.mode = engine::session::OpenMode::Shared;
    // The libraries may name one table under two aliases: the second shares the first's
    // opening (USE AGAIN), as two opens by one program do.
    options.again = true;
    engine::session::WorkArea& wa = session_.use(path, options);
    areas_.push_back(std::make_unique<Area>(wa, false, std::move(columns)));
    return *areas_.back();
}

Area& Runtime::open_cursor(std::string alias, engine::table::Table cursor,
                           std::vector<std::string> columns) {
    close(alias);
    engine::session::WorkArea& wa = session_.use_cursor(std::move(cursor), std::move(alias));
    areas_.push_back(std::make_unique<Area>(wa, true, std::move(columns)));
    return *areas_.back();
}

void Runtime::close(std::string_view alias) {
    // The view goes before its work area, so no Area is left pointing at a closed one. An alias
    // that is not open passes through without effect.
    std::erase_if(areas_, [&](const auto& a) { return text::iequal(a->alias, alias); });
    engine::session::WorkArea* wa = session_.find(alias);
    if (!wa) return;
    // Written now, so that an error of the last write is seen here and not lost on closing.
    if (!wa->table().read_only()) wa->table().flush();
    session_.close(alias);
}

std::vector<std::string> Runtime::aliases() const {
    // The names are copied in opening order, so a caller can close areas while walking the result.
    std::vector<std::string> out;
    for (const auto& a : areas_) out.push_back(a->alias);
    return out;
}

}  // namespace zorp::runtime
