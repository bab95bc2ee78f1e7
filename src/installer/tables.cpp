#include "installer/tables.h"

#include "platform/error.h"

namespace zorp::installer {

const std::string& Row::get(std::string_view field) const {
    auto it = values_.find(field);
    // A DBF stores at most 10 characters of a field name; a container keeps the long name.
    if (it == values_.end() && field.size() > 10) it = values_.find(field.substr(0, 10));
    if (it == values_.end())
        throw Error(err::kFieldNotFound,
                    "La tabla " + table_ + " no tiene el campo " + std::string(field));
    return it->second;
}

}  // namespace zorp::installer
