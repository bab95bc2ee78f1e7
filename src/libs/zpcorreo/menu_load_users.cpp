// The two default users of every installation. Their initial passwords are settings (never in
// the program): each is hashed when the user is added, and only the hash is stored.
#include "libs/crypto/password.h"
#include "libs/zpcorreo/menu_load.h"

#include "platform/procedure.h"
#include "platform/text.h"

namespace zorp::zpcorreo {

using engine::Value;
using engine::session::WorkArea;
using runtime::Area;

namespace {

// A value of the column's type from the text the defaults give (numbers for numeric columns).
Value value_for(Area& users, int f, std::string_view value) {
    const char type = users.table().fields()[static_cast<std::size_t>(f)].type;
    switch (type) {
        case 'N':
        case 'F':
        case 'I':
        case 'B':
        case 'Y':
            return Value::numeric(std::stod(std::string(value)));
        default:
            return Value::character(std::string(value));
    }
}

// The row holding `id`, deleted or not: through the tag user_id when the table has it, else by
// reading the rows. 0 when there is none.
std::uint32_t find_user(Area& users, std::string_view id) {
    WorkArea& wa = users.work_area();
    const int f = users.column("cuser_id");
    const std::string order = wa.order();
    std::uint32_t found = 0;
    bool searched = false;
    {
        engine::session::SettingsRestorer restore(wa.session().settings());
        wa.session().settings().deleted = false;
        wa.session().settings().exact = true;
        try {
            wa.set_order("user_id");
            searched = true;
            if (wa.seek(Value::character(std::string(id)))) found = wa.recno();
        } catch (const Error& e) {
            if (e.number() != err::kTagNotFound) throw;
        }
    }
    wa.set_order(order);
    if (searched) return found;
    for (std::uint32_t r = 1; r <= wa.record_count(); ++r) {
        wa.go(r);
        const Value v = wa.get(f);
        if (v.is_text() && text::trim(v.text()) == id) return r;
    }
    return 0;
}

// Adds (or recalls) the default users that Users lacks, into its buffer.
void add_missing(runtime::Runtime& rt, Area& users_area, int password) {
    Area* users = &users_area;
    for (const DefaultUser& u : kDefaultUsers) {
        const std::uint32_t row = find_user(*users, u.cuser_id);
        WorkArea& wa = users->work_area();
        if (row) {
            wa.go(row);
            if (!wa.deleted()) continue;
        }
        const std::optional<std::string> initial = rt.environment(u.password_setting);
        if (!initial || initial->empty()) {
            rt.ui().message("No se cre\xF3 el usuario " + std::string(u.cuser_id) +
                                ": falta su contrase\xF1"
                                "a inicial (" +
                                std::string(u.password_setting) + ")",
                            "Mensaje - Consulte con Soporte", ui::Icon::Warning);
            continue;
        }
        const std::string hash = crypto::hash_password(*initial);
        const auto& pf = users->table().fields()[static_cast<std::size_t>(password)];
        if (pf.type == 'C' && pf.width < static_cast<int>(hash.size()))
            throw Error(err::kStringTooLong,
                        "field cpassword of table Users holds " + std::to_string(pf.width) +
                            " characters; a password hash needs " + std::to_string(hash.size()),
                        users->table().name());

        std::vector<std::pair<int, Value>> fields;
        auto put = [&](std::string_view column, std::string_view value) {
            const int f = users->column(column);
            if (f >= 0) fields.emplace_back(f, value_for(*users, f, value));
        };
        put("cuser_id", u.cuser_id);
        put("cuserlname", u.cuserlname);
        fields.emplace_back(password, Value::character(hash));
        put("tipo_ue", "01");
        put("sec_ejec", rt.globals.gcsec_ejec);
        put("cmenu_id", u.cmenu_id);
        put("cestado", "1");
        put("ambiente", "01");
        for (std::string_view empty : {"cpassword_ctb", "cpassword_pre", "cpassword_pl"})
            put(empty, "");
        if (row) {
            users->set_deleted(row, false);
            users->replace(row, fields);
        } else {
            users->insert(fields);
        }
    }
}

}  // namespace

void ensure_default_users(runtime::Runtime& rt) {
    ProcedureScope scope("ensure_default_users");
    Area* users = rt.area("Users");
    if (!users) return;
    if (users->column("cuser_id") < 0)
        throw Error(err::kFieldNotFound, "field cuser_id not found in table Users",
                    users->table().name());
    const int password = users->column("cpassword");
    if (password < 0)
        throw Error(err::kFieldNotFound, "field cpassword not found in table Users",
                    users->table().name());

    // Both users in one transaction and one commit: either both are stored or neither.
    WorkArea& wa = users->work_area();
    engine::session::Session& session = rt.session();
    const int level = session.level();
    session.begin_transaction();
    try {
        add_missing(rt, *users, password);
        if (!wa.commit(true, true))
            throw Error(err::kUpdateConflict, "table Users could not be committed",
                        users->table().name());
        session.end_transaction();
    } catch (...) {
        wa.revert(true);
        while (session.level() > level) session.rollback();
        throw;
    }
}

}  // namespace zorp::zpcorreo
