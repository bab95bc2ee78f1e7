// Structural check of a tag: walks the tree and reports every fault it can see without the
// table (the table layer compares the entries with the records).
#include "engine/format/cdx_file.h"
#include "engine/format/cdx_tag.h"

#include "platform/error.h"

#include <cstdio>

namespace zorp::engine::format::cdx {

namespace {

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

constexpr std::size_t kMaxProblems = 20;
constexpr int kMaxCheckDepth = 32;

}  // namespace

std::vector<std::string> Tag::check(void (*visit)(void*, std::string_view, std::uint32_t),
                                    void* context) {
    std::vector<std::string> problems;
    const std::string where = file_->name() + ": tag " + name_ + ": ";
    auto problem = [&](const std::string& what) {
        if (problems.size() < kMaxProblems) problems.push_back(where + what);
    };
    if (!damage_.empty()) return {damage_};
    if (!machine_collation()) {
        problem("collation " + collation_ + " is not supported; the tag cannot be checked");
        return problems;
    }
    // Depth first from the root, children left to right: each level's pages are met in their
    // order, so the page met last at a depth is the left sibling of the next one there. Only
    // the path from the root and one summary per level are held, whatever the tag's size.
    struct Level {
        bool met = false;  // a page of this depth was met
        bool leaf = false;
        std::uint32_t offset = kNoPage, right = kNoPage;
        bool has_last = false;  // that page's greatest entry
        std::string last_key;
        std::uint32_t last_recno = 0;
    };
    std::vector<Level> levels;
    std::vector<bool> seen(file_->end_ / kPageSize + 1);
    bool stop = false;
    auto walk = [&](auto& self, std::uint32_t offset, std::size_t depth, std::string_view key,
                    std::uint32_t recno) -> void {
        if (depth > kMaxCheckDepth) {
            problem("the tree is deeper than any index can be");
            stop = true;
            return;
        }
        const std::size_t page_index = offset / kPageSize;
        if (offset % kPageSize == 0 && page_index < seen.size()) {
            if (seen[page_index]) {
                problem("page " + hex(offset) + " is reached twice (a cycle)");
                stop = true;
                return;
            }
            seen[page_index] = true;
        }
        std::shared_ptr<Node> node;
        try {
            file_->trim();  // pages already checked go as the budget needs
            node = load(offset);
        } catch (const Error& err) {
            problems.push_back(err.message());
            stop = true;
            return;
        }
        const Node& n = *node;
        if (levels.size() <= depth) levels.resize(depth + 1);
        Level before = levels[depth];
        const std::string page = "page " + hex(n.offset) + ": ";
        if (before.met && n.leaf != before.leaf)
            problem(page + "leaf and interior pages mix on one level");
        if (n.root != (depth == 0))
            problem(page +
                    (depth == 0 ? "root page not marked root" : "marked root below the root"));
        if (n.left != before.offset)
            problem(page + "left sibling link is " + hex(n.left) + ", not " + hex(before.offset));
        if (before.met && before.right != n.offset)
            problem("page " + hex(before.offset) + ": right sibling link is " + hex(before.right) +
                    ", not " + hex(n.offset));
        Level& now = levels[depth];
        now.met = true;
        now.leaf = before.met ? before.leaf : n.leaf;
        now.offset = n.offset;
        now.right = n.right;
        now.has_last = false;
        if (n.count() == 0) {
            if (depth != 0 || !n.leaf) problem(page + "empty page inside the tree");
            return;
        }
        if (depth > 0 && (n.key(n.count() - 1) != key || n.recnos.back() != recno))
            problem(page + "its last key differs from its parent's entry");
        if (before.has_last &&
            compare_entry(before.last_key, before.last_recno, n.key(0), n.recnos[0]) >= 0)
            problem(page + "keys out of order with the previous page");
        now.has_last = true;
        now.last_key.assign(n.key(n.count() - 1));
        now.last_recno = n.recnos.back();
        if (n.leaf) {
            if (visit)
                for (int i = 0; i < n.count(); ++i)
                    visit(context, n.key(i), n.recnos[static_cast<std::size_t>(i)]);
            return;
        }
        for (int i = 0; i < n.count() && !stop; ++i)
            self(self, n.children[static_cast<std::size_t>(i)], depth + 1, n.key(i),
                 n.recnos[static_cast<std::size_t>(i)]);
    };
    walk(walk, root_, 0, {}, 0);
    if (stop) return problems;
    for (const Level& l : levels)
        if (l.met && l.right != kNoPage)
            problem("page " + hex(l.offset) + ": right sibling link is " + hex(l.right) + ", not " +
                    hex(kNoPage));
    return problems;
}

}  // namespace zorp::engine::format::cdx
