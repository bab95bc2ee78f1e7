// PropertyList: the binary property list a container row keeps in its PROPERTY memo. The memo is
// a concatenation of records: a 4-byte LE total length, a 2-byte LE length of the id field (1, or
// 2 for a 2-byte LE id), the id, then the value. Values are strings (bytes + one NUL), bools and
// bytes (1 byte) or ints (4 bytes big-endian); which kind an id carries is fixed per id.
//
// The list keeps its records in stored order and keeps the raw bytes of ids it does not know,
// so decoding and re-encoding a row written by another program gives the same bytes back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::dbc {

// Property ids used by this engine (the container's own numbering).
namespace prop {
inline constexpr int kPath = 1;   // Table: file path relative to the container's folder
inline constexpr int kClass = 2;  // Table: 1; View: 6 local, 7 remote
inline constexpr int kComment = 7;
inline constexpr int kRuleExpression = 9;
inline constexpr int kRuleText = 10;
inline constexpr int kDefaultValue = 11;  // Field: expression text
inline constexpr int kChildTag = 13;      // Relation
inline constexpr int kInsertTrigger = 14;
inline constexpr int kUpdateTrigger = 15;
inline constexpr int kDeleteTrigger = 16;
inline constexpr int kIsUnique = 17;      // Index: 1 for primary and candidate tags
inline constexpr int kRelatedTable = 18;  // Relation: parent table's object name
inline constexpr int kRelatedTag = 19;    // Relation: parent tag
inline constexpr int kPrimaryKey = 20;    // Table: tag name
inline constexpr int kVersion = 24;       // Database
inline constexpr int kInputMask = 54;
inline constexpr int kFormat = 55;
inline constexpr int kCaption = 56;
inline constexpr int kDbcEvents = 86;
inline constexpr int kDbcEventFileName = 87;
}  // namespace prop

enum class PropertyKind { String, Bool, Byte, Int, Unknown };

// The value kind an id carries (Unknown for ids this engine has no table entry for).
PropertyKind property_kind(int id);

struct Property {
    int id = 0;
    std::string raw;       // the value bytes as stored (a string keeps its NUL)
    bool wide_id = false;  // stored with a 2-byte id field
};

class PropertyList {
  public:
    PropertyList() = default;

    // Decodes a PROPERTY memo. `owner` names the row in the error for a damaged list (a record
    // length that runs past the end or is too short). Throws zorp::Error 15.
    static PropertyList decode(std::string_view bytes, std::string_view owner = {});
    std::string encode() const;

    bool empty() const { return items_.empty(); }
    const std::vector<Property>& items() const { return items_; }
    bool has(int id) const { return find(id) != nullptr; }

    // Typed reads; nullopt when the id is absent. A string's trailing NUL is dropped.
    std::optional<std::string> string(int id) const;
    std::optional<std::int32_t> integer(int id) const;  // 4-byte big-endian
    std::optional<int> byte(int id) const;              // bool and byte kinds

    // Writes replace an existing record in place (keeping the order) or append a new one.
    void set_string(int id, std::string_view value);
    void set_integer(int id, std::int32_t value);
    void set_byte(int id, int value);  // bools and bytes
    void set_bool(int id, bool value) { set_byte(id, value ? 1 : 0); }
    void remove(int id);

  private:
    const Property* find(int id) const;
    void set_raw(int id, std::string raw);
    std::vector<Property> items_;
};

}  // namespace zorp::engine::dbc
