// A key expression over the rows of one area (its buffered image when pending), as bytes that
// compare as a tag's keys do; the keyed store (keyed_store.h) reads its areas through it.
#pragma once

#include "engine/expr/expr.h"
#include "engine/format/cdx_key.h"
#include "engine/table/record_row.h"
#include "libs/runtime/runtime.h"

#include <string>

namespace zorp::zpcorreo {

class AreaKey {
  public:
    // `format` null: the expression's own key format; else that one (so that a narrower
    // received column still pads to the table's width). Error naming the area when the
    // expression cannot be read in it.
    AreaKey(runtime::Area& a, const std::string& expression, const engine::expr::Context& ctx,
            const engine::format::cdx::KeyFormat* format = nullptr);
    const engine::format::cdx::KeyFormat& format() const { return format_; }
    const std::string& operator()(std::uint32_t recno);

  private:
    runtime::Area& area_;
    engine::table::RecordRow row_;
    const engine::expr::Context& ctx_;
    engine::expr::Expression expr_;
    engine::format::cdx::KeyFormat format_;
    engine::Value value_;
    std::string key_;
};

}  // namespace zorp::zpcorreo
