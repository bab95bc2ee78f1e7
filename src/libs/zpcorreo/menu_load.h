// The menu and user catalogue: what mode 43 of lee_sys does after the configuration. It opens
// the menu tables as a working set, finds the catalogue FTDMA005000...<unit type>.INI (in the
// configured destination folder, else XML/Receive), reads and registers it, merges it with
// Xml::dbc_loadxml_menu (menu_load.cpp), makes sure the two default users exist
// (menu_load_users.cpp), renames the file by the loader's result and closes what it opened.
#pragma once

#include "libs/runtime/runtime.h"
#include "platform/statements.h"

#include <optional>
#include <string>
#include <string_view>

namespace zorp::zpcorreo {

class Xml;

// The list through which mode 43 reads its files.
inline constexpr std::string_view kLeeSysList = "loCollection";

// The menu list, in the order the loader visits it.
inline constexpr std::string_view kMenuTables[] = {
    "Control_Transmision", "Users",         "Menus",           "Users_Menu",
    "Users_Opcion",        "Users_Menu_Tp", "Users_Opcion_Tp", "Menu_x_Tipo_Unidad",
};

// Menus that a full synchronisation stores only on installations that are pliegos.
inline constexpr std::string_view kPliegoOnlyMenus[] = {"02", "07", "14", "17", "19", "22", "29"};

// The administrator, whose grants a full synchronisation of Menus replaces.
inline constexpr std::string_view kAdministratorId = "GXDRCNRU";

// The two users every installation has, so that the administrator and the version process can
// log in. Their initial passwords are settings of the installation, read from the environment
// the Runtime was given (Runtime::environment); they are stored only as hashes.
struct DefaultUser {
    std::string_view cuser_id;
    std::string_view cuserlname;  // cp1252
    std::string_view cmenu_id;
    std::string_view password_setting;
};
inline constexpr DefaultUser kDefaultUsers[] = {
    {kAdministratorId, "Administrador", "00", "ZORP_ADMIN_PASSWORD"},
    {"PROCESOS", "Versi\xF3n", "03", "ZORP_PROCESS_PASSWORD"},
};

// Mode 43 after the configuration (steps 2 to 5); every step runs through `run`, the
// statement runner of the calling object. Leaves no table or cursor of the menu list open.
void load_menu_catalogue(runtime::Runtime& rt, Xml& xml, Statements& run);

// The catalogue file mode 43 would read (the first name in ascending order of the first folder
// that has one), or nothing. A configured folder that leaves the installation is not searched.
std::optional<std::string> find_menu_catalogue(runtime::Runtime& rt);

// Adds each default user that the open table Users lacks (looked up through its tag user_id;
// a row marked deleted with that id is recalled and given the defaults), with the password of
// its setting hashed, in one commit of Users. A user whose setting is unset is not added and a
// message says so. Throws when Users cannot hold a password hash in cpassword.
void ensure_default_users(runtime::Runtime& rt);

}  // namespace zorp::zpcorreo
