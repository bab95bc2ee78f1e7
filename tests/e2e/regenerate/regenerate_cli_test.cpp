// regeneratedata over the reference installation through zorp call: the tags the dictionary
// describes (checked against the independent index reader and zorp db dump), the relations
// and triggers, the rules the engine then enforces through zorp db exec, and the dry run.
#include "engine/dbc/database.h"
#include "engine/dbc/tags.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/xml.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/text.h"
#include "support/reference_installation.h"
#include "support/run_zorp.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace zorp {
namespace {

using engine::dbc::Database;

struct IndexRow {
    std::string table, tag, key;
    bool primary = false, removed = false, news = false;
};

// The M unit's c_Sys_Indi, read by lee_sys as regeneratedata reads it.
std::vector<IndexRow> dictionary_tags(const std::string& installation) {
    FixedClock clock(LocalDateTime{{2026, 12, 1}, 9, 0, 0, 0});
    ui::ScriptedUi ui(&clock);
    runtime::Runtime rt(clock, ui, installation);
    rt.globals.gctipo_unidad = "M";
    zpcorreo::Xml xml(rt);
    zpcorreo::CorreoUE ue(rt);
    rt.oCorreoXML = &xml;
    ue.lee_sys("44");
    runtime::Area* a = rt.area("c_Sys_Indi");
    if (!a) return {};
    std::vector<IndexRow> out;
    auto text_of = [&](std::uint32_t r, const char* c) {
        return std::string(text::trim(a->table().get(r, a->column(c)).text()));
    };
    for (std::uint32_t r = 1; r <= a->table().record_count(); ++r) {
        IndexRow row{text_of(r, "table_name"), text_of(r, "tag_name"), text_of(r, "key_flds")};
        row.table = row.table.substr(0, row.table.find('.'));
        row.primary = text_of(r, "tag_tipo") == "P";
        row.removed = text_of(r, "estado") == "I";
        const auto when = a->table().get(r, a->column("fecha_creacion")).as_datetime();
        row.news = when.jdn >= to_jdn(CivilDate{2006, 8, 1});
        out.push_back(row);
    }
    return out;
}

// "tag key [P]" of each member table, in tag-name order.
std::map<std::string, std::set<std::string>> member_tags(const std::string& installation) {
    auto db = Database::open(installation + "/Data/ZORP.DBC", {false, true});
    std::map<std::string, std::set<std::string>> out;
    for (const auto& m : db.tables()) {
        const std::string file = db.table_file(m);
        if (!path::is_file(file)) continue;
        engine::table::OpenOptions o;
        o.mode = engine::io::OpenMode::ReadOnly;
        auto t = engine::table::Table::open(file, o);
        auto& tags = out[text::upper(m.name)];
        for (const auto& tag : engine::dbc::tags::list(t))
            tags.insert(text::lower(tag.name) + " " + tag.key +
                        (text::iequal(tag.name, m.primary_tag) ? " P" : ""));
    }
    return out;
}

std::string entry(const IndexRow& r) {
    return text::lower(r.tag) + " " + r.key + (r.primary ? " P" : "");
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class RegenerateCli : public ::testing::Test {
  protected:
    testing::Outcome call(const std::string& args) {
        return testing::run_zorp("call rutina " + args + " --installation " + ref_.path(),
                                 ref_.path());
    }
    testing::Outcome db_exec(const std::string& statement) {
        return testing::run_zorp(
            "db exec --database " + ref_.made.database + " \"" + statement + "\"", ref_.path());
    }

    zorp::testing::ReferenceInstallation ref_;
};

// A tag on a single column the older table lacks: the schema maintenance adds the column
// first (the chain runs it before), so over the older tables the handler reports the tag.
bool needs_a_new_column(const std::string& installation, const IndexRow& r) {
    if (r.key.find_first_of("+()") != std::string::npos) return false;
    auto db = Database::open(installation + "/Data/ZORP.DBC", {false, true});
    const auto m = db.table(r.table);
    if (!m || !path::is_file(db.table_file(*m))) return false;
    for (const auto& f : db.fields(m->name))
        if (text::iequal(f.name, r.key)) return false;
    return true;
}

TEST_F(RegenerateCli, AFullRebuildLeavesExactlyTheDictionaryTags) {
    const std::vector<IndexRow> dictionary = dictionary_tags(ref_.path());
    ASSERT_FALSE(dictionary.empty());
    const testing::Outcome r = call("regeneratedata 1 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("La Generación de Indices de las tablas ha culminado"), std::string::npos);

    // Each table of the dictionary: its rows in order, "I" removing a tag.
    std::map<std::string, std::vector<IndexRow>> expected;
    for (const IndexRow& row : dictionary) {
        auto& tags = expected[text::upper(row.table)];
        std::erase_if(tags, [&](const IndexRow& t) { return text::iequal(t.tag, row.tag); });
        if (!row.removed && !needs_a_new_column(ref_.path(), row)) tags.push_back(row);
    }
    const auto actual = member_tags(ref_.path());
    int checked = 0;
    for (const auto& [table, rows] : expected) {
        if (!actual.count(table)) continue;  // not in Data: skipped
        std::set<std::string> want;
        for (const IndexRow& row : rows) want.insert(entry(row));
        EXPECT_EQ(actual.at(table), want) << table;
        ++checked;
    }
    EXPECT_GT(checked, 10);

    // The descending tag of the registry: the independent index reader lists its entries in
    // stored order, zorp db dump in tag order, both by the key DTOS(fecha)+hora.
    const std::string dbf = *path::find(ref_.made.data, "control_transmision.dbf");
    const std::string cdx = *path::find(ref_.made.data, "control_transmision.cdx");
    const testing::Outcome dump =
        testing::run_zorp("db dump " + dbf + " --order fecha_d", ref_.path());
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::vector<std::string> by_tag;
    std::vector<std::string> keys;
    for (const std::string& l : lines_of(dump.out)) {
        if (l.rfind("recno", 0) == 0) continue;
        std::vector<std::string> cells;
        std::istringstream in(l);
        for (std::string c; std::getline(in, c, '\t');) cells.push_back(c);
        by_tag.push_back(cells.at(0));
        std::string fecha = cells.at(8);
        fecha.erase(std::remove(fecha.begin(), fecha.end(), '-'), fecha.end());
        keys.push_back(fecha + cells.at(9));
    }
    ASSERT_GT(by_tag.size(), 5u);
    EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
    FILE* p = ::popen(("index_dump --type=char " + cdx + " FECHA_D 2>/dev/null").c_str(), "r");
    if (!p) GTEST_SKIP() << "index_dump is not installed";
    std::string listing;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) listing.append(buf, n);
    if (::pclose(p) != 0 || listing.empty()) GTEST_SKIP() << "index_dump is not installed";
    std::vector<std::string> stored;
    for (const std::string& l : lines_of(listing)) stored.push_back(l.substr(l.rfind(' ') + 1));
    std::reverse(stored.begin(), stored.end());
    EXPECT_EQ(stored, by_tag);
}

// The incremental rebuild of the news: a new primary tag replaces the primary key of another
// name, a tag dated before the news is not made, a tag marked "I" goes.
TEST_F(RegenerateCli, AnIncrementalRebuildTakesOnlyTheNews) {
    const auto before = member_tags(ref_.path());
    const testing::Outcome r = call("regeneratedata 5 2");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto after = member_tags(ref_.path());
    for (const IndexRow& row : dictionary_tags(ref_.path())) {
        if (!after.count(text::upper(row.table))) continue;  // not in Data
        const auto& tags = after.at(text::upper(row.table));
        const bool has = std::any_of(tags.begin(), tags.end(), [&](const std::string& t) {
            return t.rfind(text::lower(row.tag) + " ", 0) == 0;
        });
        if (!row.news) {
            const auto& old = before.at(text::upper(row.table));
            const bool had = std::any_of(old.begin(), old.end(), [&](const std::string& t) {
                return t.rfind(text::lower(row.tag) + " ", 0) == 0;
            });
            EXPECT_EQ(has, had) << row.table << " " << row.tag;  // left alone
        } else if (row.removed) {
            EXPECT_FALSE(has) << row.table << " " << row.tag;
        } else if (!needs_a_new_column(ref_.path(), row)) {
            EXPECT_TRUE(tags.count(entry(row))) << row.table << " " << row.tag;
        }
    }
    // Periodo_Ejecucion's new primary tag: the only primary key it has.
    const auto& periodo = after.at("PERIODO_EJECUCION");
    EXPECT_EQ(std::count_if(periodo.begin(), periodo.end(),
                            [](const std::string& t) { return t.ends_with(" P"); }),
              1);
    EXPECT_TRUE(periodo.count("periodo_pk ano_eje+mes_eje P"));
}

// Relations only where every condition holds, triggers by the package's procedures, every
// relation restricting, the package gone; then a parent row with children cannot be deleted.
TEST_F(RegenerateCli, RelationsAndTriggersAreEnforcedThroughStatements) {
    ASSERT_TRUE(path::is_file(ref_.made.trigger_package));
    const testing::Outcome dry = call("regeneratedata 1 1 --dry-run");
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("create relation Users_Opcion.user_id -> Users"), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("create DELETE trigger of Users: __RI_DELETE_Users()"),
              std::string::npos);
    ASSERT_TRUE(path::is_file(ref_.made.trigger_package));  // the dry run changed nothing
    {
        auto db = Database::open(ref_.made.database, {false, true});
        EXPECT_TRUE(db.table("Users")->triggers[2].empty());
    }

    ASSERT_EQ(call("regeneratedata 1 1").status, 0);
    EXPECT_FALSE(path::exists(ref_.made.trigger_package));
    {
        auto db = Database::open(ref_.made.database, {false, true});
        std::set<std::string> relations;
        for (const auto& rel : db.relations()) {
            relations.insert(rel.child + "." + rel.child_tag + " -> " + rel.parent);
            EXPECT_EQ(rel.riinfo, "RRR   ") << rel.child;
        }
        EXPECT_TRUE(relations.count("Users_Opcion.user_id -> Users"));
        EXPECT_TRUE(relations.count("Users_Menu.user_id -> Users"));
        for (const auto& rel : relations)
            EXPECT_EQ(rel.find("sin_indice"), std::string::npos) << rel;  // no dictionary row
        EXPECT_EQ(db.table("Users")->triggers,
                  (std::array<std::string, 3>{"", "__RI_UPDATE_Users()", "__RI_DELETE_Users()"}));
        // Users_Menu's update procedure is only the beginning of Users_Menu_Tp's.
        EXPECT_EQ(db.table("Users_Menu")->triggers[1], "");
        EXPECT_EQ(db.table("Users_Menu")->triggers[0], "__RI_INSERT_Users_Menu()");
        EXPECT_EQ(db.stored_procedures_source().substr(0, 100),
                  refinst::trigger_package_source().substr(0, 100));
    }

    const std::string users = "SELECT cuser_id FROM Users ORDER BY cuser_id";
    const testing::Outcome before = db_exec(users);
    const testing::Outcome refused = db_exec("DELETE FROM Users WHERE cuser_id = 'GXDRCNRU'");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("1539"), std::string::npos) << refused.err;
    EXPECT_EQ(db_exec(users).out, before.out);
}

}  // namespace
}  // namespace zorp
