// The cursors the interchange seeds are written from and the interchange targets read into:
// a small table and one with every column type, so that seeds and targets stay in step.
#pragma once

#include "libs/runtime/runtime.h"

namespace zorp::fuzz {

inline void make_interchange_cursors(runtime::Runtime& rt) {
    rt.create_cursor("Users_Opcion",
                     {{"", 'C', 6}, {"", 'C', 3}, {"", 'C', 30}, {"", 'N', 8, 2}, {"", 'L'}},
                     {"sec_ejec", "orden", "nombre", "monto", "activo"});
    rt.create_cursor("Sys_Flds",
                     {{"", 'C', 12},
                      {"", 'N', 10, 3},
                      {"", 'D'},
                      {"", 'T'},
                      {"", 'L'},
                      {"", 'I'},
                      {"", 'B', 0, 2},
                      {"", 'Y'},
                      {"", 'M'}},
                     {"table_name", "field_len", "fecha", "momento", "activo", "orden", "factor",
                      "precio", "nota"});
}

}  // namespace zorp::fuzz
