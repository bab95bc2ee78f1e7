// zorp call correoue lee_sys 43 over the reference installation: the configuration into the
// globals, the menu catalogue merged (its two registrations "1", the file renamed .XMQ), the
// default users added with their passwords hashed from the settings; and a menu row locked by
// another program, which leaves the catalogue for a later run.
#include "../../support/reference_installation.h"
#include "../../support/run_zorp.h"

#include "engine/session/session.h"
#include "libs/crypto/password.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace zorp {
namespace {

using engine::session::Session;
using engine::session::WorkArea;

refinst::Options regional_unit() {
    refinst::Options o;
    o.tipo_unidad = "R";  // not a pliego: the pliego-only menus stay out
    o.with_user = false;  // the administrator is one of the users mode 43 adds
    return o;
}

// The rows of a table not marked deleted: their first `n` columns trimmed, joined by '|'.
std::set<std::string> live(const testing::ReferenceInstallation& ref, const std::string& table,
                           int n) {
    Session s;
    s.set_database_folder(ref.made.data);
    engine::session::UseOptions shared;
    shared.mode = engine::session::OpenMode::Shared;
    WorkArea& a = s.use(ref.made.data + "/" + table, shared);
    std::set<std::string> out;
    for (std::uint32_t r = 1; r <= a.record_count(); ++r) {
        a.go(r);
        if (a.deleted()) continue;
        std::string row;
        for (int f = 0; f < n; ++f) {
            const engine::Value v = a.get(f);
            row += (f ? "|" : "") + std::string(text::trim(v.is_text() ? v.text() : ""));
        }
        out.insert(row);
    }
    return out;
}

class MenuCatalogueCall : public ::testing::Test {
  protected:
    MenuCatalogueCall() {
        ::setenv("ZORP_ADMIN_PASSWORD", "clave-del-administrador", 1);
        ::setenv("ZORP_PROCESS_PASSWORD", "clave-de-procesos", 1);
    }
    ~MenuCatalogueCall() override {
        ::unsetenv("ZORP_ADMIN_PASSWORD");
        ::unsetenv("ZORP_PROCESS_PASSWORD");
    }
    testing::ReferenceInstallation ref{regional_unit()};
    const std::string catalogue = ref.made.menu_catalogue;
    const std::string loaded = catalogue.substr(0, catalogue.size() - 4) + ".XMQ";
};

TEST_F(MenuCatalogueCall, MergesTheCatalogueAndAddsTheDefaultUsers) {
    ASSERT_FALSE(catalogue.empty());
    const testing::Outcome r = testing::run_zorp(
        "call correoue lee_sys 43 --print-globals --installation " + ref.path(), ref.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"gctipo_unidad\": \"R\""), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(catalogue));
    EXPECT_TRUE(std::filesystem::exists(loaded));

    // Both registrations of the file merged; the full synchronisation's menus but the
    // pliego-only 02 and 07, and the ordinary registration's 04.
    for (const std::string& row : live(ref, "Control_Transmision", 11))
        if (row.find("CATALOGO") != std::string::npos) {
            EXPECT_NE(row.find(".XMQ|1"), std::string::npos) << row;
        }
    const std::set<std::string> menus = live(ref, "Menus", 2);
    for (const char* m : {"00|000001", "00|000002", "01|000001", "03|000001", "04|000001"})
        EXPECT_TRUE(menus.count(m)) << m;
    EXPECT_FALSE(menus.count("02|000001"));
    EXPECT_FALSE(menus.count("07|000001"));
    const std::set<std::string> grants = live(ref, "Users_Opcion", 3);
    EXPECT_TRUE(grants.count("GXDRCNRU|00|000002"));
    EXPECT_FALSE(grants.count("GXDRCNRU|07|000001"));

    // The default users, with hashes of the settings' passwords (never the passwords).
    std::map<std::string, std::string> password_of;
    for (const std::string& row : live(ref, "Users", 3))
        password_of[row.substr(0, row.find('|'))] = row.substr(row.rfind('|') + 1);
    ASSERT_TRUE(password_of.count("GXDRCNRU") && password_of.count("PROCESOS"));
    EXPECT_TRUE(password_of.count("OPERADOR"));  // the catalogue's own user
    EXPECT_TRUE(crypto::compare_password("clave-del-administrador", password_of["GXDRCNRU"]));
    EXPECT_FALSE(crypto::compare_password("clave-de-procesos", password_of["GXDRCNRU"]));
    EXPECT_TRUE(crypto::compare_password("clave-de-procesos", password_of["PROCESOS"]));
    EXPECT_FALSE(crypto::compare_password("", password_of["PROCESOS"]));
    EXPECT_EQ(r.out.find("clave-de"), std::string::npos);
    EXPECT_EQ(r.err.find("clave-de"), std::string::npos);
}

TEST_F(MenuCatalogueCall, ALockedMenuRowLeavesTheCatalogueForALaterRun) {
    const std::set<std::string> menus_before = live(ref, "Menus", 3);
    // Another program holds the first Menus row, which the full synchronisation changes.
    Session other;
    other.set_database_folder(ref.made.data);
    engine::session::UseOptions shared;
    shared.mode = engine::session::OpenMode::Shared;
    WorkArea& held = other.use(ref.made.data + "/Menus", shared);
    held.go(1);
    ASSERT_TRUE(held.lock_record());

    const testing::Outcome r = testing::run_zorp(
        "call correoue lee_sys 43 --lock-timeout 0.2 --installation " + ref.path(), ref.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("El Registro está en Uso - Tabla Menus"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(catalogue));
    EXPECT_FALSE(std::filesystem::exists(loaded));
    held.unlock();
    // The full synchronisation was rolled back and stays pending (the ordinary registration,
    // in a transaction of its own, adds only new rows and goes through).
    const std::set<std::string> menus_after = live(ref, "Menus", 3);
    for (const std::string& m : menus_before) EXPECT_TRUE(menus_after.count(m)) << m;
    bool pending = false;
    for (const std::string& row : live(ref, "Control_Transmision", 11))
        if (row.find("|TMDMA00500001CATALOGOMENUS") != std::string::npos)
            pending = row.find(".INI|0") != std::string::npos;
    EXPECT_TRUE(pending);
    for (const std::string& u : live(ref, "Users", 1)) EXPECT_NE(u, "OPERADOR");
}

}  // namespace
}  // namespace zorp
