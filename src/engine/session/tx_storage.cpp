// The transaction-aware storage of a session's tables (shared_table.h).
#include "engine/session/shared_table.h"
#include "engine/session/tx_file.h"
#include "platform/error.h"

namespace zorp::engine::session {
namespace {

// Wraps another table::Storage so that the files it hands out take part in the session's
// transactions. Files that are opened, created or put in place come back from the base storage and
// pass through wrap(), which ties each to the shared Transactions object; a file for a replacement
// still being written stays unwrapped. Calls that create, replace or remove files first go through
// refuse_in_transaction(), which throws before the base storage is touched.
class TxStorage final : public table::Storage {
  public:
    TxStorage(std::unique_ptr<table::Storage> base, Transactions& tx, bool cache_reads,
              std::shared_ptr<std::function<void()>> after_rewrite)
        : base_(std::move(base)),
          tx_(tx),
          cache_reads_(cache_reads),
          after_rewrite_(std::move(after_rewrite)) {}

    std::string name(table::Part part) const override { return base_->name(part); }
    bool exists(table::Part part) override { return base_->exists(part); }
    std::unique_ptr<io::File> open(table::Part part, io::OpenMode mode) override {
        return wrap(base_->open(part, mode));
    }
    std::unique_ptr<io::File> create(table::Part part) override {
        refuse_in_transaction("create a file of");
        return wrap(base_->create(part));
    }
    void remove(table::Part part) override {
        refuse_in_transaction("remove a file of");
        base_->remove(part);
    }
    // Replacement files are written aside and put in place by rename, which a journal of byte
    // ranges cannot undo: outside transactions only, written straight to disk.
    std::unique_ptr<io::File> create_replacement(table::Part part) override {
        refuse_in_transaction("rewrite");
        return base_->create_replacement(part);
    }
    std::vector<std::unique_ptr<io::File>> commit_replacements(
        std::vector<Replacement> replacements) override {
        refuse_in_transaction("rewrite");
        // Worked out before the next call, because the list is moved into the base storage there
        // and can't be examined afterwards.
        const bool data = replaces_data(replacements);
        auto files = base_->commit_replacements(std::move(replacements));
        return placed(std::move(files), data);
    }
    std::vector<std::unique_ptr<io::File>> commit_replacements(
        std::vector<Replacement> replacements, const Alongside& alongside) override {
        refuse_in_transaction("rewrite");
        const bool data = replaces_data(replacements);
        auto files = base_->commit_replacements(std::move(replacements), alongside);
        return placed(std::move(files), data);
    }
    void remove_all(const Alongside* alongside) override {
        refuse_in_transaction("remove the files of");
        base_->remove_all(alongside);
    }
    void discard_replacements() override { base_->discard_replacements(); }
    std::unique_ptr<io::File> open_legacy_memo() override {
        auto f = base_->open_legacy_memo();
        // A null result is passed on as null: a TxFile around it would look like an open file and
        // dereference a null base on first use.
        return f ? wrap(std::move(f)) : nullptr;
    }

  private:
    static bool replaces_data(const std::vector<Replacement>& replacements) {
        for (const Replacement& r : replacements)
            if (r.first == table::Part::Data) return true;
        return false;
    }
    // The placed files, wrapped; a new DBF takes over the use claim (a new index alone does
    // not: the DBF and its claim stay as they are).
    std::vector<std::unique_ptr<io::File>> placed(std::vector<std::unique_ptr<io::File>> files,
                                                  bool data) {
        for (auto& f : files) f = wrap(std::move(f));
        // Both tests are needed: the shared pointer may be null, and calling an empty
        // std::function throws. The function is looked up at each call, so one assigned through
        // the shared pointer after construction still runs. It runs once the base storage has
        // placed the files, but before the caller receives them.
        if (data && after_rewrite_ && *after_rewrite_) (*after_rewrite_)();
        return files;
    }
    // The TxFile owns the base file but keeps only a plain pointer to the Transactions object,
    // which must therefore outlive it.
    std::unique_ptr<io::File> wrap(std::unique_ptr<io::File> f) {
        auto file = std::make_unique<TxFile>(std::move(f), &tx_);
        if (cache_reads_) file->enable_read_cache();
        return file;
    }
    void refuse_in_transaction(const char* what) const {
        // Any nesting level counts. The message names the Data part whichever part was asked for,
        // as in "Cannot rewrite table X inside a transaction".
        if (tx_.level() > 0)
            throw Error(err::kGeneric, std::string("Cannot ") + what + " table " +
                                           base_->name(table::Part::Data) +
                                           " inside a transaction");
    }

    std::unique_ptr<table::Storage> base_;
    Transactions& tx_;
    // Set only for a table nobody else writes, since cached pages would miss another process's
    // changes.
    bool cache_reads_;
    std::shared_ptr<std::function<void()>> after_rewrite_;
};

}  // namespace

std::unique_ptr<table::Storage> transactional_storage(
    std::unique_ptr<table::Storage> base, Transactions& tx, bool cache_reads,
    std::shared_ptr<std::function<void()>> after_rewrite) {
    return std::make_unique<TxStorage>(std::move(base), tx, cache_reads, std::move(after_rewrite));
}

}  // namespace zorp::engine::session
