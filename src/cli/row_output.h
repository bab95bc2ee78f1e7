// How `zorp` prints table rows, shared by every command that lists rows (db dump, db exec's
// SELECT, xml read): one JSON object a line (field names in lower case, dates yyyy-mm-dd,
// datetimes yyyy-mm-ddThh:mm:ss[.mmm], empty dates and datetimes as "", nulls and non-finite
// numbers as null, currency with its four decimals, memo as text, a deleted row with
// "_deleted": true), or a tab-separated listing headed by the field names. Values are code-page
// bytes; everything printed is UTF-8.
#pragma once

#include "engine/value/value.h"

#include <string>
#include <string_view>
#include <vector>

namespace zorp::cli {

std::string json_utf8(std::string_view utf8_text);        // quoted and escaped
std::string json_string(std::string_view cp1252_bytes);   // the same for code-page text
std::string json_or_null(std::string_view cp1252_bytes);  // null when empty
std::string json_value(const engine::Value& v);
std::string text_value(const engine::Value& v);  // the plain listing's form
std::string iso_date(engine::Date d);
std::string iso_datetime(engine::DateTime t);

// Builds one row of a listing. `names` are the fields' names as stored; JSON lowers them.
class RowPrinter {
  public:
    RowPrinter(std::vector<std::string> names, bool json);
    std::string header() const;  // empty for JSON
    // `extra` is appended inside a JSON object (e.g. `, "_cursor": "c_x"`), ignored in text.
    std::string row(std::uint32_t recno, bool deleted, const std::vector<engine::Value>& values,
                    std::string_view extra = {}) const;

  private:
    std::vector<std::string> names_;  // upper case for text, JSON-quoted lower case for JSON
    bool json_;
};

}  // namespace zorp::cli
