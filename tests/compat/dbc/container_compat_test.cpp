// Our container against the ground-truth container among the shared fixtures, and read by the
// independent readers (python3-dbf, dbfread, Perl's index_dump).
#include "engine/dbc/container_tags.h"
#include "engine/dbc/database.h"
#include "engine/dbc/tags.h"
#include "engine/format/cdx_file.h"
#include "engine/format/dbf.h"
#include "engine/session/session.h"
#include "engine/statements/executor.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace zorp::engine::dbc {
namespace {

namespace fs = std::filesystem;

const fs::path kNorthwind = fs::path(ZORP_FIXTURES_DIR) / "northwind-vfp";

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test body.
// In a helper it would leave only the helper and the test would go on.
#define REQUIRE_GROUND_TRUTH()                                       \
    if (!fs::exists(kNorthwind / "northwind.dbc"))                   \
    GTEST_SKIP() << "ground-truth files not found in " << kNorthwind \
                 << " (they are not shipped; compatibility tests need them)"

// Collects standard output only and ignores the exit status. Callers that want a script's error
// text to show up in the comparison add 2>&1 to the command.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// The newlines are dropped, a last line without one is still kept, and empty input gives an empty
// vector.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A scratch folder that lives as long as the object. The tag keeps the tests of one process apart
// and the process id keeps parallel runs apart.
class Dir {
  public:
    explicit Dir(const std::string& tag)
        : path_(fs::temp_directory_path() /
                ("zorp_dbc_compat_" + tag + std::to_string(::getpid()))) {
        // A folder left by an earlier process with the same id would otherwise mix old files into
        // the new container.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Dir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A database of ours with two members, a primary key, a relation and a trigger.
void build(const fs::path& dir) {
    // The executor gets a pointer to this database, so db is declared first and outlives it.
    Database db = Database::create((dir / "zorp.dbc").string());
    session::Session s;
    statements::Executor x(s, &db, "", {true});
    // Order matters here: the foreign key refers to categories, so that table and its primary key
    // have to exist before the products table is altered.
    for (const char* st : {
             "CREATE TABLE Categories (categoryid I NOT NULL, categoryname C(15) NOT NULL)",
             "ALTER TABLE categories ADD PRIMARY KEY categoryid TAG categoryid",
             "CREATE TABLE Products (productid I NOT NULL, categoryid I NULL, notes M NULL)",
             "ALTER TABLE products ADD PRIMARY KEY productid TAG productid",
             "ALTER TABLE products ADD FOREIGN KEY categoryid TAG categoryid REFERENCES categories",
             "CREATE TRIGGER ON categories FOR DELETE AS __RI_DELETE_categories()",
         })
        x.run(st);
    // The first relation of the ground-truth container has the same rule letters, which lets the
    // structure test compare the two. at(0) throws if the FOREIGN KEY statement made no relation.
    db.set_riinfo(db.relations().at(0).id, "RRI");
    // The session's tables are closed before the container they belong to, and both before the
    // callers let other processes or a second Database open the files.
    s.close_all();
    db.close();
}

TEST(ContainerCompat, ReadsTheGroundTruthContainer) {
    REQUIRE_GROUND_TRUTH();
    Database db = Database::open((kNorthwind / "northwind.dbc").string(), {false, true});
    std::vector<std::string> names, primaries;
    for (const MemberTable& t : db.tables()) {
        names.push_back(t.name);
        primaries.push_back(t.primary_tag);
    }
    // Compared without sorting, so the order in which the container lists its members is part of
    // the expectation.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Categories", "Customers", "Employees", "OrderDetails", "Orders",
                         "Products", "Shippers", "Suppliers", "Territories", "EmployeeTerritories",
                         "CustomerDemographics", "CustomerCustomerDemo", "Region"}));
    // Runs parallel to the names above. The two empty entries, tenth and twelfth, are
    // EmployeeTerritories and CustomerCustomerDemo, which have no primary tag. Tag names hold ten
    // characters at most, hence "territoryi".
    EXPECT_EQ(primaries,
              (std::vector<std::string>{"categoryid", "customerid", "employeeid", "primarykey",
                                        "orderid", "productid", "shipperid", "supplierid",
                                        "territoryi", "", "custtypeid", "", "regionid"}));
    // The member is stored as "OrderDetails", so this also shows that lookup ignores case.
    EXPECT_TRUE(db.contains("orderdetails"));
    // Slot 1 holds the update trigger as expression text, and a slot without a trigger reads as an
    // empty string.
    EXPECT_EQ(db.table("customers")->triggers[1], "__ri_update_customers()");
    EXPECT_EQ(db.table("customers")->triggers[0], "");

    std::vector<std::string> fields;
    for (const FieldMeta& f : db.fields("Customers")) fields.push_back(f.name);
    EXPECT_EQ(fields, (std::vector<std::string>{"customerid", "companyname", "contactname",
                                                "contacttitle", "address", "city", "region",
                                                "postalcode", "country", "phone", "fax"}));
    // A default comes back as the text of its expression, not as an evaluated number.
    EXPECT_EQ(db.field_default("OrderDetails", "quantity"), "1");

    // A star marks a candidate tag; among these five only customerid has one. The list is sorted
    // because the order of the tags is not what is being checked.
    std::vector<std::string> idx;
    for (const IndexMeta& ix : db.indexes("Customers"))
        idx.push_back(ix.tag + (ix.candidate ? "*" : ""));
    std::sort(idx.begin(), idx.end());
    EXPECT_EQ(idx, (std::vector<std::string>{"city", "companynam", "customerid*", "postalcode",
                                             "region"}));

    // Each line reads child.tag>parent.tag and then the rule letters. The letters come back with
    // three trailing blanks, so the stored width of six is checked as well.
    std::vector<std::string> rels;
    for (const Relation& r : db.relations())
        rels.push_back(r.child + "." + r.child_tag + ">" + r.parent + "." + r.parent_tag + " " +
                       r.riinfo);
    EXPECT_EQ(rels, (std::vector<std::string>{
                        "Products.categoryid>Categories.categoryid RRI   ",
                        "Orders.customerid>Customers.customerid CRI   ",
                        "Orders.shipperid>Shippers.shipperid RRI   ",
                        "OrderDetails.productid>Products.productid RRI   ",
                        "Employees.reportsto>Employees.employeeid RRI   ",
                        "Orders.employeeid>Employees.employeeid RRI   ",
                        "OrderDetails.orderid>Orders.orderid RCI   ",
                        "Products.supplierid>Suppliers.supplierid RRI   ",
                        "EmployeeTerritories.territoryi>Territories.territoryi RRI   ",
                        "EmployeeTerritories.employeeid>Employees.employeeid RCI   ",
                        "CustomerCustomerDemo.custtypeid>CustomerDemographics.custtypeid RRI   ",
                        "CustomerCustomerDemo.customerid>Customers.customerid RRI   ",
                        "Territories.regionid>Region.regionid RRI   "}));
    std::string source = db.stored_procedures_source();
    EXPECT_EQ(source.size(), 65259u);
    EXPECT_TRUE(source.starts_with(
        "\r\n**__RI_HEADER!@ Do NOT REMOVE or MODIFY this line!!!! @!__RI_HEADER**"));
    // Every property list re-encodes to the bytes it was read from.
    for (const ObjectRow& r : db.rows()) {
        // Encodes, decodes and encodes again. The two encodings must be equal byte for byte, so a
        // property that decode dropped or reordered would show up here under the row's name.
        PropertyList again = PropertyList::decode(r.properties.encode());
        EXPECT_EQ(again.encode(), r.properties.encode()) << r.name;
    }
}

TEST(ContainerCompat, OurContainerHasTheGroundTruthStructure) {
    REQUIRE_GROUND_TRUTH();
    Dir dir("structure");
    build(dir.path());
    // The header is returned by value and the file handle closes when the lambda returns, so
    // nothing stays open on either container.
    auto header_of = [](const fs::path& p) {
        auto f = io::open_disk_file(p.string(), io::OpenMode::ReadOnly);
        return format::read_header(*f);
    };
    format::DbfHeader ours = header_of(dir.path() / "zorp.dbc");
    format::DbfHeader theirs = header_of(kNorthwind / "northwind.dbc");
    EXPECT_EQ(ours.version, theirs.version);
    EXPECT_EQ(ours.table_flags, theirs.table_flags);
    EXPECT_EQ(ours.header_length, theirs.header_length);
    EXPECT_EQ(ours.record_length, theirs.record_length);
    EXPECT_EQ(ours.code_page, theirs.code_page);
    // A member table's backlink names its container. The container itself belongs to none, so its
    // own backlink is empty.
    EXPECT_EQ(ours.backlink, "");
    // This has to be an ASSERT: the loop below indexes both field lists by the length of ours.
    ASSERT_EQ(ours.fields.size(), theirs.fields.size());
    for (std::size_t i = 0; i < ours.fields.size(); ++i) {
        EXPECT_EQ(ours.fields[i].name, theirs.fields[i].name);
        EXPECT_EQ(ours.fields[i].type, theirs.fields[i].type);
        EXPECT_EQ(ours.fields[i].offset, theirs.fields[i].offset);
        EXPECT_EQ(ours.fields[i].width, theirs.fields[i].width);
        EXPECT_EQ(ours.fields[i].flags, theirs.fields[i].flags) << ours.fields[i].name;
    }

    Database mine = Database::open((dir.path() / "zorp.dbc").string(), {false, true});
    Database truth = Database::open((kNorthwind / "northwind.dbc").string(), {false, true});
    // Only the first five rows are compared by position. Later rows depend on the members, and
    // ours has two tables where the ground truth has thirteen.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(mine.rows()[i].type, truth.rows()[i].type);
        EXPECT_EQ(mine.rows()[i].name, truth.rows()[i].name);
        EXPECT_EQ(mine.rows()[i].id, truth.rows()[i].id);
        EXPECT_EQ(mine.rows()[i].parent, truth.rows()[i].parent);
    }
    // The database row carries the same property ids and kinds.
    auto ids = [](const ObjectRow& r) {
        // Pairs each property id with the size of its raw value. Contents may differ between the
        // two databases, but ids, their order and the value widths must not.
        std::vector<std::pair<int, std::size_t>> v;
        for (const Property& p : r.properties.items()) v.emplace_back(p.id, p.raw.size());
        return v;
    };
    EXPECT_EQ(ids(mine.rows()[0]), ids(truth.rows()[0]));
    // Table rows: class, path, primary key, triggers, as the ground truth stores them.
    auto table_row = [](const Database& db, std::string_view name) {
        // Returns a copy of the first table row whose name matches in any case, or a
        // default-constructed row when there is none.
        for (const ObjectRow& r : db.rows())
            if (r.type == "Table" && text::iequal(r.name, name)) return r;
        return ObjectRow{};
    };
    ObjectRow t = table_row(mine, "Categories"), g = table_row(truth, "Categories");
    EXPECT_EQ(t.properties.byte(prop::kClass), g.properties.byte(prop::kClass));
    EXPECT_EQ(t.properties.string(prop::kPath), g.properties.string(prop::kPath));
    EXPECT_EQ(t.properties.string(prop::kPrimaryKey), g.properties.string(prop::kPrimaryKey));
    // The two fallbacks differ on purpose: if the property were missing on both sides, "?" against
    // "" would still fail instead of passing as equal.
    EXPECT_TRUE(text::iequal(t.properties.string(prop::kDeleteTrigger).value_or("?"),
                             g.properties.string(prop::kDeleteTrigger).value_or("")));
    // The lines below index element 0, so the test stops here if the relation was not stored.
    ASSERT_EQ(mine.relations().size(), 1u);
    // build() passed "RRI" and the ground truth's first relation reads "RRI" plus three blanks, so
    // equality shows that ours comes back padded to the same width.
    EXPECT_EQ(mine.relations()[0].riinfo, truth.relations()[0].riinfo);
    EXPECT_EQ(mine.relations()[0].parent, "Categories");

    // The DCX tag headers: the same options byte (compact, compound, FOR clause) and key length.
    {
        auto ours_file =
            io::open_disk_file((dir.path() / "zorp.dcx").string(), io::OpenMode::ReadOnly);
        auto their_file =
            io::open_disk_file((kNorthwind / "northwind.dcx").string(), io::OpenMode::ReadOnly);
        // Both index readers are built on the files opened just above, which are declared first
        // and so are destroyed after them.
        format::cdx::CdxFile ours_cdx(*ours_file), their_cdx(*their_file);
        for (const char* tag : {"OBJECTNAME", "OBJECTTYPE"}) {
            EXPECT_EQ(ours_cdx.tag(tag).options(), their_cdx.tag(tag).options()) << tag;
            EXPECT_EQ(ours_cdx.tag(tag).key_format().length, their_cdx.tag(tag).key_format().length)
                << tag;
        }
    }
    std::vector<table::TagInfo> our_tags = tags::list(mine.container());
    std::vector<table::TagInfo> their_tags = tags::list(truth.container());
    // Equal counts are required first because the loop uses one index for both lists. Tags must
    // also come in the same order; key and FOR texts may differ in case, names may not.
    ASSERT_EQ(our_tags.size(), their_tags.size());
    for (std::size_t i = 0; i < our_tags.size(); ++i) {
        EXPECT_EQ(our_tags[i].name, their_tags[i].name);
        EXPECT_TRUE(text::iequal(our_tags[i].key, their_tags[i].key));
        EXPECT_TRUE(text::iequal(our_tags[i].for_clause, their_tags[i].for_clause));
        EXPECT_EQ(our_tags[i].candidate, their_tags[i].candidate);
    }
}

TEST(ContainerCompat, IndependentReadersReadOurContainer) {
    Dir dir("readers");
    build(dir.path());
    const fs::path p = dir.path();
    // The readers go by file extension, so the container, its memo file and its index are
    // presented under the names of an ordinary table, memo and index. The links share the real
    // files, so nothing is copied.
    fs::create_symlink(p / "zorp.dbc", p / "as_table.dbf");
    fs::create_symlink(p / "zorp.dct", p / "as_table.fpt");
    fs::create_symlink(p / "zorp.dcx", p / "zorp_dcx.cdx");
    Database db = Database::open((p / "zorp.dbc").string(), {false, true});

    // Rows: id, parent, type, name, and the PROPERTY bytes, as both Python readers see them.
    std::string expected;
    for (const ObjectRow& r : db.rows()) {
        std::string hex;
        // The loop variable is unsigned so that bytes from 0x80 up print as two digits. As a
        // signed char, 0xF1 would be widened to fffffff1 and cut to "ff" by the three-byte buffer.
        for (unsigned char c : r.properties.encode()) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        expected += std::to_string(r.id) + " " + std::to_string(r.parent) + " " + r.type + " " +
                    r.name + " " + hex + "\n";
    }
    // The \n in these literals are real newlines inside the shell's double quotes, so Python
    // receives a script of several lines. An empty property is printed as empty hex, and 2>&1 puts
    // a traceback into the compared text.
    std::string dbf_py = "/usr/bin/python3 -c \"import dbf\nt=dbf.Table('" +
                         (p / "as_table.dbf").string() +
                         "'); t.open(dbf.READ_ONLY)\nfor r in t: print(r.objectid, r.parentid, "
                         "r.objecttype.strip(), "
                         "r.objectname.strip(), bytes(r.property or b'').hex())\" 2>&1";
    EXPECT_EQ(run(dbf_py), expected);
    // This reader returns the property as text. Bytes it cannot decode arrive as surrogates, and
    // encoding with the same handler restores them: 0xF1 becomes U+DCF1 and is printed as f1
    // again.
    std::string dbfread_py =
        "/usr/bin/python3 -c \"from dbfread import DBF\nfor r in DBF('" +
        (p / "as_table.dbf").string() +
        "', char_decode_errors='surrogateescape'): print(r['OBJECTID'], r['PARENTID'], "
        "r['OBJECTTYPE'], r['OBJECTNAME'], (r['PROPERTY'] or '').encode('latin-1', "
        "'surrogateescape').hex())\" 2>&1";
    EXPECT_EQ(run(dbfread_py), expected);

    // The DCX tag lists the live rows in key order (ties by record number).
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    for (const ObjectRow& r : db.rows()) {
        char id[16];
        // The parent id is right-aligned to ten places so that ids sort as text in numeric order:
        // 9 comes before 10 only because of the leading blanks.
        std::snprintf(id, sizeof id, "%10d", r.parent);
        // The key is the parent id, the type padded to ten and the name in lower case. A "Table"
        // row under parent 1 gives nine blanks, "1Table", five blanks and the name.
        keys.emplace_back(std::string(id) + text::pad_right(r.type, 10) + text::lower(r.name),
                          r.recno);
    }
    // Pairs compare by key text first and then by record number, which is the tie rule expected of
    // the tag.
    std::sort(keys.begin(), keys.end());
    std::string want;
    for (auto& [k, recno] : keys) want += k + " " + std::to_string(recno) + "\n";
    std::vector<std::string> got =
        lines(run("index_dump --type=char " + (p / "zorp_dcx.cdx").string() + " OBJECTNAME"));
    std::string got_text;
    for (const std::string& l : got) {
        // index_dump prints the key with trailing blanks trimmed, a blank, the record number.
        got_text += l + "\n";
    }
    EXPECT_EQ(got_text, want);

    // Member tables carry the backlink naming the container.
    std::string backlink =
        run("/usr/bin/python3 -c \"import struct\nb=open('" + (p / "products.dbf").string() +
            "','rb').read()\nh=struct.unpack('<H',b[8:10])[0]\nprint(b[h-263:h].rstrip(b'\\\\0')."
            "decode())\"");
    // The script takes the header length from bytes 8 and 9, low byte first, reads the last 263
    // bytes of the header and strips the zeros. The name has no folder in it, and the newline
    // comes from print.
    EXPECT_EQ(backlink, "zorp.dbc\n");
}

// Long names sharing a prefix: the independent readers see the platform's short names and the
// values under them; the tag keeps its key as typed, like the ground truth's tags.
TEST(ContainerCompat, IndependentReadersSeeTheShortNamesOfLongColumns) {
    Dir dir("long");
    {
        // The inner block ends the database, session and executor before any outside reader opens
        // the files.
        Database db = Database::create((dir.path() / "zorp.dbc").string());
        session::Session s;
        statements::Executor x(s, &db, "", {true});
        // USE has to come before INDEX ON, which works on the table currently open. The INSERT
        // leaves out gensec_fecha, so that column shows as None further down.
        for (const char* st : {
                 "CREATE TABLE Control_Contable (gensec_fecha D, gensec_fecha_pre D, "
                 "indicador_cierre C(1), indicador_precierre C(1))",
                 "INSERT INTO control_contable (gensec_fecha_pre, indicador_cierre, "
                 "indicador_precierre) VALUES ({^2024-03-05}, 'A', 'B')",
                 "USE control_contable",
                 "INDEX ON DTOS(gensec_fecha_pre)+indicador_precierre TAG gensec",
             })
            x.run(st);
        s.close_all();
        db.close();
    }
    const fs::path table = dir.path() / "control_contable.dbf";
    // Names are cut to ten characters, and a second name that would collide gets a digit in the
    // last place: gensec_fecha gives GENSEC_FEC and gensec_fecha_pre gives GENSEC_FE2. The digit
    // sorts before letters and the underscore, hence the order of the items.
    EXPECT_EQ(run("/usr/bin/python3 -c \"from dbfread import DBF\nfor r in DBF('" + table.string() +
                  "'): print(sorted(r.items()))\" 2>&1"),
              "[('GENSEC_FE2', datetime.date(2024, 3, 5)), ('GENSEC_FEC', None), ('INDICADOR2', "
              "'B'), ('INDICADOR_', 'A')]\n");
    fs::create_symlink(dir.path() / "control_contable.cdx", dir.path() / "cc.cdx");
    // No tag is named, so the command lists the tags of the file, and the single INDEX statement
    // made just one.
    EXPECT_EQ(run("index_dump --type=char " + (dir.path() / "cc.cdx").string() + " 2>&1"),
              "GENSEC\n");
    // The table is opened directly, not through the database, so the key expression is the one
    // kept in the index file. It still uses the long column names although the table's own header
    // has the short ones.
    table::Table t = table::Table::open(table.string(), {io::OpenMode::ReadOnly, true});
    EXPECT_EQ(tags::list(t).at(0).key, "DTOS(gensec_fecha_pre)+indicador_precierre");
}

}  // namespace
}  // namespace zorp::engine::dbc
