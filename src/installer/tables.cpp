#include "installer/tables.h"

#include "platform/error.h"

namespace zorp::installer {

const std::string& Row::get(std::string_view field) const {
    auto it = values_.find(field);
    if (it == values_.end())
        throw Error(err::kFieldNotFound,
                    "La tabla " + table_ + " no tiene el campo " + std::string(field));
    return it->second;
}

bool Row::has(std::string_view field) const {
    return values_.find(field) != values_.end();
}

}  // namespace zorp::installer
