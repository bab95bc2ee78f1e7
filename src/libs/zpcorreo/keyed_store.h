// The keyed store of received rows into a table, shared by the menu loader and the master
// merge: a received row is stored by a key, and a key held by a row marked deleted revives
// that row rather than adding a second one with the same key.
#pragma once

#include "libs/runtime/runtime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace zorp::zpcorreo {

class Xml;
class AreaKey;

// The table's rows are read once into a map by key (deleted rows included, pending changes as
// the work area sees them); rows stored through it join the map. Storing many rows thus costs
// one pass over the table rather than a search per row among the buffered changes.
class KeyedStore {
  public:
    // `key`: field names joined by '+'; empty is an error naming the table (it has no primary
    // key to store by).
    KeyedStore(Xml& xml, runtime::Runtime& rt, runtime::Area& table, runtime::Area& source,
               const std::string& key);
    ~KeyedStore();
    KeyedStore(const KeyedStore&) = delete;
    KeyedStore& operator=(const KeyedStore&) = delete;

    // Stores source row `row`: inserted (mode "1") when the key is new, else the row of the
    // key undeleted and overwritten (mode "2"). Returns the table's row, current in the table
    // afterwards; 0 when nothing was inserted (the two share no field).
    std::uint32_t store(std::uint32_t row);
    // The table's row holding the key of source row `row`, deleted or not; 0 when none.
    std::uint32_t find(std::uint32_t row);
    // Records that table row `recno` now holds the key of source row `row`.
    void add(std::uint32_t row, std::uint32_t recno);

  private:
    Xml& xml_;
    runtime::Area& table_;
    runtime::Area& source_;
    std::unique_ptr<AreaKey> table_key_, source_key_;
    std::unordered_map<std::string, std::uint32_t> rows_;
};

}  // namespace zorp::zpcorreo
