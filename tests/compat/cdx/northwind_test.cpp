// The ground-truth index files: every tag read exactly (keys, order, record numbers, nullable
// keys, candidate tags) against the inspection aid's decoding, every tag agreeing with the keys
// our expressions compute from the records, and tags rebuilt by our engine giving the original
// key sequences.
#include "compat_util.h"

#include "platform/error.h"

#include <fstream>
#include <sstream>

namespace cdxcompat {
namespace {

const fs::path kFixtures = fs::path(ZORP_FIXTURES_DIR) / "northwind-vfp";

// The inspection aid's walk of one tag, with the pad byte of that tag's key type.
std::string reference_entries(const fs::path& cdx, const std::string& tag, bool character) {
    std::string script = "import sys; sys.path.insert(0, '" +
                         (fs::path(ZORP_FIXTURES_DIR) / "..").string() +
                         "'); import vfpdump as v\n"
                         "d = open('" +
                         cdx.string() +
                         "', 'rb').read()\n"
                         "tags = dict((k.rstrip(b' ').decode('latin1'), r) for k, r in v.walk(d, "
                         "v.le32(d, 0), 10, b' '))\n"
                         "h = v.tag_header(d, tags['" +
                         tag +
                         "'])\n"
                         "for k, r in v.walk(d, h['root'], h['keylen'], " +
                         (character ? "b' '" : "b'\\0'") +
                         "):\n"
                         "    print(k.hex(), r)\n";
    fs::path py =
        fs::temp_directory_path() / ("zorp_cdx_ref_" + std::to_string(::getpid()) + ".py");
    std::ofstream(py) << script;
    std::string out = run("/usr/bin/python3 " + py.string());
    fs::remove(py);
    return out;
}

struct Fixture {
    const char* table;
    const char* index;  // beside it, as the reader expects it
    std::size_t tags;
};

const Fixture kTables[] = {
    {"orders", "orders.cdx", 6},
    {"employees", "employees.cdx", 4},
    {"products", "products.cdx", 4},
    {"region", "region.cdx", 1},
};

class Northwind : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kFixtures / "orders.dbf"))
            GTEST_SKIP() << "ground-truth files not found in " << kFixtures;
    }
};

TEST_F(Northwind, EveryTagReadsExactly) {
    for (const Fixture& f : kTables) {
        table::OpenOptions ro;
        ro.mode = io::OpenMode::ReadOnly;
        table::Table t = table::Table::open((kFixtures / f.table).string() + ".dbf", ro);
        std::vector<table::TagInfo> tags = table::list_tags(t);
        ASSERT_EQ(tags.size(), f.tags) << f.table;
        for (const table::TagInfo& tag : tags) {
            table::Order o(t, tag.name);
            bool character = o.key_format().kind == format::cdx::KeyKind::Character;
            std::string ours = stored_entries(t, tag.name);
            EXPECT_FALSE(ours.empty()) << f.table << " " << tag.name;
            EXPECT_EQ(ours, reference_entries(kFixtures / f.index, tag.name, character))
                << f.table << " tag " << tag.name;
        }
        // Every entry is the key our expressions compute from its record, and no record is
        // missing: the tags' keys, order and null handling are those of the original writer.
        std::vector<std::string> problems = t.check();
        EXPECT_TRUE(problems.empty()) << f.table << ": " << problems.front();
    }
}

TEST_F(Northwind, NullKeysCandidatesAndFlags) {
    table::OpenOptions ro;
    ro.mode = io::OpenMode::ReadOnly;
    table::Table orders = table::Table::open((kFixtures / "orders.dbf").string(), ro);
    for (const table::TagInfo& tag : table::list_tags(orders))
        EXPECT_EQ(tag.candidate, tag.name == "ORDERID") << tag.name;
    table::Order shipped(orders, "shippeddat");
    std::vector<std::uint32_t> nulls;
    for (bool ok = shipped.first(); ok && shipped.key() == std::string(9, '\0');
         ok = shipped.next())
        nulls.push_back(shipped.recno());
    std::vector<std::uint32_t> null_rows;  // from the records themselves
    const int shippeddate = orders.field("shippeddat");
    for (std::uint32_t r = 1; r <= orders.record_count(); ++r)
        if (orders.get(r, shippeddate).is_null()) null_rows.push_back(r);
    EXPECT_EQ(nulls, null_rows);
    ASSERT_GE(nulls.size(), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(nulls.begin(), nulls.begin() + 3),
              (std::vector<std::uint32_t>{761, 772, 792}));
    EXPECT_TRUE(shipped.seek(Value::null(Type::Date)));
    EXPECT_EQ(shipped.recno(), 761u);
    table::Order id(orders, "orderid");
    ASSERT_TRUE(id.seek(Value::integer(10300)));
    EXPECT_EQ(orders.get(id.recno(), orders.field("orderid")).as_integer(), 10300);
    table::Order customer(orders, "customerid");
    ASSERT_TRUE(customer.seek(Value::character("ALF")));  // prefix of ALFKI
    EXPECT_EQ(customer.recno(), 396u);
    ASSERT_TRUE(customer.last());
    EXPECT_TRUE(orders.read_only());
}

// Every page of the original files, decoded and encoded again by our writer, gives the bytes
// the original writer stored: its compression rule and leaf bit widths are ours.
TEST_F(Northwind, PagesReencodeToTheOriginalBytes) {
    namespace cdx = format::cdx;
    int leaves = 0, interiors = 0;
    for (const Fixture& f : kTables) {
        table::OpenOptions ro;
        ro.mode = io::OpenMode::ReadOnly;
        table::Table t = table::Table::open((kFixtures / f.table).string() + ".dbf", ro);
        cdx::CdxFile& file = *table::structural_index(t)->file();
        for (cdx::Tag* tag : file.tags()) {
            for (std::uint32_t at : tag->pages()) {
                char page[cdx::kPageSize], again[cdx::kPageSize];
                ASSERT_EQ(t.index_file()->read_at(at, page, sizeof page), sizeof page);
                cdx::Node node;
                const cdx::KeyFormat& k = tag->key_format();
                ASSERT_EQ(cdx::decode_page(page, at, k.length, k.pad(), node), "");
                cdx::encode_page(node, k.pad(), again);
                const std::string where =
                    std::string(f.index) + " " + tag->name() + " page " + std::to_string(at);
                EXPECT_EQ(page[0] & 3, again[0]) << where;  // 0x04 is not written
                auto same = [&](std::size_t from, std::size_t to) {
                    EXPECT_EQ(hex({page + from, to - from}), hex({again + from, to - from}))
                        << where << " bytes " << from << "-" << to;
                };
                same(1, 12);
                if (node.leaf) {
                    ++leaves;
                    const std::size_t entries =
                        24 + node.count() * static_cast<unsigned char>(page[23]);
                    const std::size_t free = static_cast<unsigned char>(page[12]) |
                                             static_cast<unsigned char>(page[13]) << 8;
                    same(12, entries);
                    same(entries + free, cdx::kPageSize);
                } else {
                    ++interiors;
                    same(12, 12 + node.count() * static_cast<std::size_t>(k.length + 8));
                }
            }
        }
    }
    EXPECT_GT(leaves, 40);
    EXPECT_GT(interiors, 3);
}

// Our rebuild of every tag (over copies) gives the original key sequences.
TEST_F(Northwind, RebuiltTagsEqualTheOriginals) {
    fs::path dir = fresh_dir("rebuild");
    struct Copy {
        std::string table;
        std::vector<std::pair<const char*, const char*>> files;  // fixture name -> copy name
    };
    const Copy copies[] = {
        {"orders", {{"orders.dbf", "orders.dbf"}, {"orders.cdx", "orders.cdx"}}},
        {"employees",
         {{"employees.dbf", "employees.dbf"},
          {"employees.fpt", "employees.fpt"},
          {"employees.cdx", "employees.cdx"}}},
        {"products", {{"products.dbf", "products.dbf"}, {"products.cdx", "products.cdx"}}},
        {"region", {{"region.dbf", "region.dbf"}, {"region.cdx", "region.cdx"}}},
        // The container is a table too; its index is the DCX.
        {"northwind",
         {{"northwind.dbc", "northwind.dbf"},
          {"northwind.dct", "northwind.fpt"},
          {"northwind.dcx", "northwind.cdx"}}},
    };
    for (const Copy& c : copies) {
        for (auto [from, to] : c.files) fs::copy_file(kFixtures / from, dir / to);
        table::Table t = table::Table::open((dir / c.table).string() + ".dbf");
        std::vector<std::pair<std::string, std::string>> before;
        for (const table::TagInfo& tag : table::list_tags(t))
            before.emplace_back(tag.name, stored_entries(t, tag.name));
        ASSERT_FALSE(before.empty()) << c.table;
        std::vector<std::string> problems = t.check();
        EXPECT_TRUE(problems.empty()) << c.table << ": " << problems.front();
        table::reindex(t);
        t.close();
        t = table::Table::open((dir / c.table).string() + ".dbf");
        for (const auto& [name, entries] : before)
            EXPECT_EQ(stored_entries(t, name), entries) << c.table << " tag " << name;
        EXPECT_EQ(fs::file_size(dir / (c.table + ".cdx")) % 512, 0u);
        // The inspection aid reads our rebuilt file the same way.
        for (const auto& [name, entries] : before) {
            table::Order o(t, name);
            bool character = o.key_format().kind == format::cdx::KeyKind::Character;
            EXPECT_EQ(reference_entries(dir / (c.table + ".cdx"), name, character), entries)
                << c.table << " tag " << name;
        }
    }
}

}  // namespace
}  // namespace cdxcompat
