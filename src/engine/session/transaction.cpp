/*
 * Keeps a session's nesting level in step with the stacks of overlay layers its files hold, one
 * layer per level. Files enlist on their first held write, and a file closed early hands over its
 * descriptor and layers, so both kinds are merged, dropped or committed alike. Ending an inner
 * level folds top layers down; ending the outermost sends the remaining layers to the journal,
 * then releases the kept locks and tells the listeners.
 */
#include "engine/session/transaction.h"

#include "engine/session/journal.h"
#include "platform/error.h"

#include <algorithm>
#include <filesystem>

namespace zorp::engine::session {
namespace {

// Falls back to the name as given when the path cannot be resolved.
std::string absolute_path(const std::string& name) {
    std::error_code ec;
    auto p = std::filesystem::absolute(name, ec);
    return ec ? name : p.lexically_normal().string();
}

}  // namespace

Transactions::~Transactions() {
    // Files still open would point back at us: they are closed before the session is, but
    // make sure nothing dangles.
    for (TxFile* f : files_)
        while (f->depth() > 0) f->discard_top();
    files_.clear();
    released_.clear();
}

void Transactions::begin() {
    if (level_ >= kMaxLevel)
        throw Error(err::kGeneric, "Too many nested transactions: at most " +
                                       std::to_string(kMaxLevel) + " levels are allowed");
    ++level_;
}

void Transactions::end() {
    if (level_ == 0) throw Error(err::kGeneric, "END TRANSACTION without BEGIN TRANSACTION");
    if (level_ > 1) {
        // A file's depth equals the level only if it was written at this level; shallower files
        // have nothing to fold. A first write at level 3 creates three layers, so depth 3 matches
        // here and becomes 2.
        for (TxFile* f : files_)
            if (f->depth() == level_) f->merge_top();
        for (Released& r : released_)
            if (static_cast<int>(r.layers.size()) == level_) {
                OverlayLayer top = std::move(r.layers.back());
                r.layers.pop_back();
                r.layers.back().absorb(std::move(top));
            }
        --level_;
        return;
    }
    commit_outermost();
    // The level drops only after the commit returns, so a throw leaves the transaction open. It
    // must be 0 before the listeners run, because TxFile::unlock defers while a level is open.
    level_ = 0;
    finish();
}

void Transactions::commit_outermost() {
    std::vector<journal::FileChanges> changes;
    for (TxFile* f : files_) {
        if (f->depth() == 0 || f->outermost().empty()) continue;
        // Joins writes at most 4096 bytes apart, so the journal gets fewer, longer runs. It comes
        // before the layers' addresses are collected.
        f->coalesce_outermost(4096);
    }
    for (TxFile* f : files_)
        if (f->depth() > 0 && !f->outermost().empty())
            changes.push_back({absolute_path(f->name()), &f->base(), &f->outermost()});
    for (Released& r : released_)
        if (!r.layers.empty() && !r.layers.front().empty())
            changes.push_back({absolute_path(r.base->name()), r.base.get(), &r.layers.front()});
    if (!changes.empty()) {
        std::string folder = journal_folder_;
        if (folder.empty())
            folder = std::filesystem::path(changes.front().path).parent_path().string();
        journal::commit(folder, changes);  // throws with everything still held when unwritten
    }
    // The change list points into these layers, so they are dropped only after the journal has
    // used them.
    for (TxFile* f : files_)
        if (f->depth() > 0) f->take_outermost();
    files_.clear();
    released_.clear();
}

void Transactions::rollback() {
    if (level_ == 0) throw Error(err::kGeneric, "ROLLBACK without BEGIN TRANSACTION");
    for (TxFile* f : files_)
        if (f->depth() == level_) f->discard_top();
    for (Released& r : released_)
        if (static_cast<int>(r.layers.size()) == level_) r.layers.pop_back();
    // A file with no layers left must leave the list; its next held write enlists it again.
    std::erase_if(files_, [](TxFile* f) { return f->depth() == 0; });
    std::erase_if(released_, [](const Released& r) { return r.layers.empty(); });
    --level_;
    notify(TxEvent::RolledBack);
    if (level_ == 0) finish();
}

void Transactions::rollback_all() {
    while (level_ > 0) rollback();
}

int Transactions::subscribe(Listener listener) {
    listeners_.emplace_back(next_listener_, std::move(listener));
    return next_listener_++;
}

void Transactions::unsubscribe(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void Transactions::notify(TxEvent event) {
    // A listener may unsubscribe (a table closing): walk a copy.
    auto copy = listeners_;
    for (auto& [id, listener] : copy) listener(event);
}

void Transactions::finish() {
    // Released files' locks went with their descriptors or go with them now.
    released_.clear();
    auto files = std::move(deferred_);
    deferred_.clear();
    for (TxFile* f : files) f->release_deferred_unlocks();
    notify(TxEvent::Finished);
}

void Transactions::defer_unlocks(TxFile* file) {
    deferred_.push_back(file);
}

void Transactions::enlist(TxFile* file) {
    if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
}

void Transactions::release(TxFile* file, std::unique_ptr<io::File> base,
                           std::vector<OverlayLayer> layers) {
    // The lists hold raw pointers and this is called from the file's destructor, so both must
    // forget it.
    std::erase(files_, file);
    std::erase(deferred_, file);
    // The descriptor stays open while it holds writes, and with it the locks that guard them.
    if (!layers.empty()) released_.push_back({std::move(base), std::move(layers)});
}

}  // namespace zorp::engine::session
