#include "tools/demokit/demokit.h"

#include "engine/dbc/database.h"
#include "engine/dbc/ddl.h"
#include "engine/table/table.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

#include <zip.h>

namespace zorp::demokit {
namespace {

using engine::Value;
using engine::table::Table;

void put(const std::string& dir, const std::string& rel, const std::string& bytes) {
    const std::string p = path::concat(dir, rel);
    files::make_dirs(path::parent(p));
    files::write(p, bytes);
}

void append(Table& t, const std::vector<std::string>& values) {
    std::string image = t.blank_record();
    for (std::size_t f = 0; f < values.size(); ++f)
        t.put(image.data(), static_cast<int>(f), Value::character(cp1252(values[f])));
    t.append_record(image.data());
}

// A zip with the given entries (name -> bytes).
void write_zip(const std::string& zip_path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
    int code = 0;
    zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) throw Error(err::kCannotCreateFile, cp1252("cannot create " + zip_path));
    for (const auto& [name, bytes] : entries) {
        zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
            if (s) zip_source_free(s);
            zip_discard(z);
            throw Error(err::kCannotCreateFile, cp1252("cannot add " + name + " to " + zip_path));
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw Error(err::kCannotCreateFile, cp1252("cannot write " + zip_path));
    }
}

// A valid 24-bit BMP of one colour with a darker band, so that picture controls show something.
std::string tiny_bmp(unsigned char r, unsigned char g, unsigned char b, int w = 96, int h = 48) {
    const int row = (w * 3 + 3) / 4 * 4, size = 54 + row * h;
    std::string s(static_cast<std::size_t>(size), '\0');
    auto u32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    s[0] = 'B';
    s[1] = 'M';
    u32(2, static_cast<std::uint32_t>(size));
    u32(10, 54);
    u32(14, 40);
    u32(18, static_cast<std::uint32_t>(w));
    u32(22, static_cast<std::uint32_t>(h));
    s[26] = 1;
    s[28] = 24;
    u32(34, static_cast<std::uint32_t>(row * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool band = y > h / 3 && y < 2 * h / 3;
            const int at = 54 + y * row + x * 3;
            s[at] = static_cast<char>(band ? b / 2 : b);
            s[at + 1] = static_cast<char>(band ? g / 2 : g);
            s[at + 2] = static_cast<char>(band ? r / 2 : r);
        }
    return s;
}

// A 16x16 icon (32-bit bitmap inside an icon directory) of one colour with a border.
std::string tiny_ico(unsigned char r, unsigned char g, unsigned char b) {
    const int n = 16, pixels = n * n * 4, mask = n * 4;
    std::string s;
    auto u16 = [&](std::uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    };
    u16(0), u16(1), u16(1);                                    // icon directory, one image
    s += std::string("\x10\x10\x00\x00", 4), u16(1), u16(32);  // 16x16, 32 bits
    u32(40 + pixels + mask), u32(22);
    u32(40), u32(n), u32(2 * n), u16(1), u16(32), u32(0), u32(pixels + mask);
    u32(0), u32(0), u32(0), u32(0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool edge = x == 0 || y == 0 || x == n - 1 || y == n - 1;
            s.push_back(static_cast<char>(edge ? 0 : b));
            s.push_back(static_cast<char>(edge ? 0 : g));
            s.push_back(static_cast<char>(edge ? 0 : r));
            s.push_back(static_cast<char>(0xFF));
        }
    s += std::string(mask, '\0');
    return s;
}

engine::dbc::ColumnSpec text_column(const char* name, int width) {
    engine::dbc::ColumnSpec c;
    c.name = name;
    c.type = 'C';
    c.width = width;
    return c;
}

std::string year_text(int year) {
    std::string y = std::to_string(year);
    return std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
}

}  // namespace

void make_installation(const std::string& dir, const DemoInstallation& demo) {
    const std::string data = path::concat(dir, "Data");
    files::make_dirs(data);
    {
        engine::dbc::Database db = engine::dbc::Database::create(path::concat(data, "ZORP.DBC"));
        engine::dbc::Catalog catalog{&db, data};
        std::string users = engine::dbc::create_table(
            catalog, "USERS",
            {text_column("cuser_id", 10), text_column("sec_ejec", 6), text_column("nombre", 40)});
        {
            Table t = Table::open(users);
            append(t, {"ADMIN", "999999", "Administrador"});
            if (demo.with_user) append(t, {"GXDRCNRU", demo.sec_ejec, "Usuario de la unidad"});
            append(t, {"ZZUSER", "888888", "Otro usuario"});
            engine::dbc::index_on(catalog, t, "USERS", "cuser_id", "user_id");
            t.close();
        }
        std::string ejecutora =
            engine::dbc::create_table(catalog, "ejecutora",
                                      {text_column("ano_eje", 4), text_column("sec_ejec", 6),
                                       text_column("tipo_unidad", 1), text_column("nombre", 60)});
        {
            Table t = Table::open(ejecutora);
            append(t, {year_text((demo.year ? demo.year : 2000) - 1), demo.sec_ejec, "R",
                       "Nombre del año anterior"});
            if (demo.year) {
                const std::string y = year_text(demo.year);
                append(t, {y, demo.sec_ejec, demo.tipo_unidad, demo.nombre});
                append(t, {y, "999999", "E", "Otra unidad"});
            }
            engine::dbc::index_on(catalog, t, "ejecutora", "ano_eje+sec_ejec", "sec_ejec");
            t.close();
        }
        db.close();
    }
    put(dir, "Bitmaps/zorp.bmp", tiny_bmp(0, 90, 160));
    put(dir, "Bitmaps/logo.bmp", tiny_bmp(200, 30, 30));
    put(dir, "Dll/zpfoxzip.dll", "demo library\n");
    if (demo.with_reports) put(dir, "Reports/balance.frx", "demo report\n");
    put(dir, "Sys/Sys_Cont_" + demo.sec_ejec + "_" + demo.tipo_unidad + ".xml",
        "<sys_cont version=\"old\"/>\n");
    put(dir, "Sys/config.ini", "[zorp]\nversion=old\n");
    for (const std::string& e : demo.exes) put(dir, e, "old program " + e + "\n");
    for (const std::string& e : demo.other_exes) put(dir, e, "not a ZORP program\n");
    if (demo.with_xml_receive) put(dir, "Xml/Receive/FTDMA005000OLD.XML", "<old/>\n");
    files::make_dirs(path::concat(dir, "Transfer"));
    put(dir, "Transfer/ZORPDATA_OLD.EXE", "spent archive\n");
}

void make_package_source(const std::string& dir, const DemoPackage& demo) {
    const std::string& sec = demo.sec_ejec;
    put(dir, "bitmaps/zorp.bmp", tiny_bmp(0, 90, 160));
    put(dir, "bitmaps/5.ico", tiny_ico(240, 200, 0));
    put(dir, "bitmaps/zorpprog.ico", tiny_ico(0, 90, 160));
    put(dir, "bitmaps/busca_dir.bmp", tiny_bmp(200, 170, 60, 16, 16));
    put(dir, "files/zpfoxzip.dll", "zip extension library, new\n");
    put(dir, "files/ZORP.exe", "ZORP program, new version\n");
    put(dir, "files/InstMsiA_setup.exe", "setup program\n");
    put(dir, "files/balance.frx", "report, new version\n");
    put(dir, "files/Sys_Cont_" + sec + "_" + demo.tipo_ue + ".xml", "<sys_cont common=\"1\"/>\n");
    put(dir, "files/sys_dbf_005000.xml", "<sys_dbf/>\n");
    put(dir, "files/sys_dbf_999999.xml", "<sys_dbf other=\"1\"/>\n");
    put(dir, "files/FTDMA005000A.XML", "<ftdma common=\"1\"/>\n");
    put(dir, "files/only_regional.txt", "for regional governments only\n");
    put(dir, "files/LEAME.txt", "notes for every unit\n");
    put(dir, "files/other_unit.txt", "for unit 999999\n");
    // The unit's zip: a folder named after the unit that overrides a common file, and a
    // reference file of the unit.
    files::make_dirs(path::concat(dir, "files"));
    write_zip(path::concat(dir, "files/unidad_" + sec + ".zip"),
              {{sec + "/FTDMA005000A.XML", "<ftdma unit=\"" + sec + "\"/>\n"},
               {sec + "/FTDMA" + sec + "B.XML", "<ftdma own=\"1\"/>\n"}});
    std::string rules =
        "# Demo package: one statement a line (see zorp package build --help).\n"
        "install appname=\"" +
        demo.appname + "\" appvername=\"" + demo.appvername + "\" defaultdir=\"" + demo.defaultdir +
        "\"\n"
        "bitmaps dir=bitmaps\n"
        "common file=files/zpfoxzip.dll category=dll type=T\n"
        "common file=files/ZORP.exe type=T\n"
        "common file=files/InstMsiA_setup.exe type=T\n"
        "common file=files/balance.frx type=T\n"
        "common file=files/Sys_Cont_" +
        sec + "_" + demo.tipo_ue + ".xml type=" + demo.tipo_ue +
        "\n"
        "common file=files/sys_dbf_005000.xml type=T\n"
        "common file=files/sys_dbf_999999.xml type=T\n"
        "common file=files/FTDMA005000A.XML type=T\n"
        "common file=files/only_regional.txt type=R\n"
        "unit file=files/LEAME.txt type=T\n"
        "unit file=files/unidad_" +
        sec + ".zip sec_ejec=" + sec +
        "\n"
        "unit file=files/other_unit.txt sec_ejec=999999\n"
        "place mask=*.exe tipo_arch=InstMsiA destino=Install\\\n"
        "place mask=*.exe destino=Ignored\\\n"
        "place mask=*.xml flag_xml=1 destino=Sys\\\n"
        "place mask=*.xml flag_xml=2 destino=Sys\\\n"
        "place mask=*.xml flag_xml=3 destino=Xml\\Receive\\\n"
        "place mask=*.xml flag_xml=4 destino=Xml\\Receive\\\n"
        "place mask=*.xml flag_xml=9 destino=Nowhere\\\n"
        "place mask=*.frx destino=Reports\\\n"
        "place mask=*.txt destino=Docs\\\n";
    put(dir, "rules.txt", rules);
}

}  // namespace zorp::demokit
