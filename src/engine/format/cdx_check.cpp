// Structural check of a tag: walks the tree level by level and reports every fault it can see
// without the table (the table layer compares the entries with the records).
#include "engine/format/cdx_file.h"
#include "engine/format/cdx_tag.h"

#include "platform/error.h"

#include <cstdio>
#include <unordered_set>

namespace zorp::engine::format::cdx {

namespace {

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

constexpr std::size_t kMaxProblems = 20;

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
    struct Expect {
        std::uint32_t offset;
        std::string key;  // the parent's entry for this page ("" at the root)
        std::uint32_t recno;
    };
    std::vector<Expect> level{{root_, {}, 0}};
    std::unordered_set<std::uint32_t> seen;
    for (int depth = 0; !level.empty(); ++depth) {
        std::vector<std::shared_ptr<Node>> nodes;
        for (const auto& e : level) {
            if (!seen.insert(e.offset).second) {
                problem("page " + hex(e.offset) + " is reached twice (a cycle)");
                return problems;
            }
            try {
                nodes.push_back(load(e.offset));
            } catch (const Error& err) {
                problems.push_back(err.message());
                return problems;
            }
        }
        std::vector<Expect> next;
        bool leaf = nodes.front()->leaf;
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const Node& n = *nodes[k];
            const std::string page = "page " + hex(n.offset) + ": ";
            if (n.leaf != leaf) problem(page + "leaf and interior pages mix on one level");
            if (n.root != (depth == 0))
                problem(page +
                        (depth == 0 ? "root page not marked root" : "marked root below the root"));
            std::uint32_t left = k == 0 ? kNoPage : nodes[k - 1]->offset;
            std::uint32_t right = k + 1 == nodes.size() ? kNoPage : nodes[k + 1]->offset;
            if (n.left != left)
                problem(page + "left sibling link is " + hex(n.left) + ", not " + hex(left));
            if (n.right != right)
                problem(page + "right sibling link is " + hex(n.right) + ", not " + hex(right));
            if (n.count() == 0) {
                if (depth != 0 || !n.leaf) problem(page + "empty page inside the tree");
                continue;
            }
            if (depth > 0) {
                const Expect& e = level[k];
                if (n.key(n.count() - 1) != e.key || n.recnos.back() != e.recno)
                    problem(page + "its last key differs from its parent's entry");
            }
            if (k > 0 && nodes[k - 1]->count() > 0) {
                const Node& p = *nodes[k - 1];
                if (compare_entry(p.key(p.count() - 1), p.recnos.back(), n.key(0), n.recnos[0]) >=
                    0)
                    problem(page + "keys out of order with the previous page");
            }
            if (!n.leaf) {
                for (int i = 0; i < n.count(); ++i)
                    next.push_back({n.children[static_cast<std::size_t>(i)], std::string(n.key(i)),
                                    n.recnos[static_cast<std::size_t>(i)]});
            } else if (visit) {
                for (int i = 0; i < n.count(); ++i)
                    visit(context, n.key(i), n.recnos[static_cast<std::size_t>(i)]);
            }
        }
        if (leaf && !next.empty()) problem("leaf pages have children");
        if (depth > 32) {
            problem("the tree is deeper than any index can be");
            return problems;
        }
        level = std::move(next);
    }
    return problems;
}

}  // namespace zorp::engine::format::cdx
