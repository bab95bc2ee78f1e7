// What an upgrade changed, in a few lines for people: the tables of Data created, dropped and
// altered (their fields), the tables whose live rows changed in number, and the files of the
// receive folders and of Transfer renamed by their loaders (.XMQ, .ERR, .SSP). The process
// runner takes a picture before its first step and one after its last, and compares them.
//
// Tables are read shared and read-only through a session's work areas, rows marked deleted
// not counted. A table that cannot be read is named as such rather than left out.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zorp::installer {

struct TableShape {
    std::vector<std::string> fields;  // "NAME T width.decimals", in field order
    std::uint64_t rows = 0;           // live rows
    bool readable = true;
    std::string stamp;  // the DBF file's size, inode and change times when it was read
};

struct InstallationShape {
    std::map<std::string, TableShape> tables;  // by upper-cased file name without .DBF
    std::set<std::string> files;               // "folder/NAME" of the loaders' folders
};

// With `earlier`, a table whose file is as it was then (same stamp) is not read again: the
// picture after a run reads only the tables the run wrote.
InstallationShape read_shape(const std::string& installation,
                             const InstallationShape* earlier = nullptr);

// The changes from `before` to `after`, one line each (cp1252), or a line saying nothing
// changed.
std::vector<std::string> describe_changes(const InstallationShape& before,
                                          const InstallationShape& after);

}  // namespace zorp::installer
