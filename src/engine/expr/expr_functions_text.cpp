// The function table, part one: texts and conversions.
#include "engine/expr/expr_call.h"
#include "platform/code_page.h"

#include <cstring>

namespace zorp::engine::expr::fn {

namespace {

// UPPER and LOWER: the operand appends straight into the output, which is then mapped in place
// through a table of the code page's case pairs.
class CaseMap final : public Node {
  public:
    // The base class is initialised before operand_, so the width is read while the parameter
    // still holds the node.
    CaseMap(NodePtr operand, bool upper)
        : Node(Type::Character, operand->width, 0), operand_(std::move(operand)) {
        code_page = operand_->code_page;
        // The 256 entries are worked out once here, which leaves one lookup per byte for each row.
        // Each byte maps to one byte, so the operand's width still holds.
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            map_[b] = upper ? text::upper_in(c, code_page) : text::lower_in(c, code_page);
        }
    }
    void eval(Value& out, const Env& env) override { eval_through_append(out, env); }
    bool append_text(std::string& out, const Env& env) override {
        // The output may already hold text from earlier operands, which must keep its case. If it
        // has two bytes on entry, mapping starts at index 2.
        const size_t start = out.size();
        if (!operand_->append_text(out, env)) return false;
        // The index goes through unsigned char because a plain char above 127 may be negative and
        // would read before the table.
        for (size_t i = start; i < out.size(); ++i)
            out[i] = map_[static_cast<unsigned char>(out[i])];
        return true;
    }

  private:
    NodePtr operand_;
    char map_[256];
};

// TRANSFORM of a number through a digit mask: '9' and '#' hold digits, '.' the decimal point,
// ',' a thousands mark (a blank left of the first digit); other characters are copied. The sign
// takes the slot left of the first digit; a number that does not fit gives asterisks.
void append_digit_mask(std::string& out, double n, std::string_view pic) {
    const auto slot = [](char m) { return m == '9' || m == '#'; };
    // In "9,999.99" the point is at index 5 and two slots follow it. A mask without a point gets
    // point equal to its length, hence no decimals.
    const size_t point = std::min(pic.find('.'), pic.size());
    const int decimals = static_cast<int>(std::count_if(pic.begin() + point, pic.end(), slot));
    // The number is rounded here, to the decimals of the mask, and without its sign. The view
    // taken next points into this string, so it must outlive the loops below.
    const std::string text = str(std::fabs(n), 40, decimals);
    const std::string_view digits = trim_view(text, 1);
    const size_t digits_point = std::min(digits.find('.'), digits.size());
    std::string res(pic.size(), ' ');
    size_t left = digits_point;  // integer digits not yet placed
    // A negative number that rounds to zero loses its sign: -0.001 under "9.99" shows as 0.00 and
    // not as -0.00.
    bool sign = n < 0 && digits.find_first_not_of("0.") != std::string_view::npos;
    // Works leftward from the point so that the last integer digit lands next to it. With
    // "9,999.99", 1234.5 becomes "1,234.50". For -56 the digits fill two slots, the next takes the
    // minus and the comma turns blank, giving "  -56.00".
    for (size_t p = point; p-- > 0;) {
        const char m = pic[p];
        if (slot(m)) {
            if (left > 0) {
                res[p] = digits[--left];
            } else if (sign) {
                res[p] = '-';
                sign = false;
            }
        } else {
            res[p] = m == ',' && left == 0 ? ' ' : m;
        }
    }
    // Digits or a sign without a slot would show a wrong number, so the whole mask is filled with
    // asterisks: 12345 under "9,999" gives five of them, and -1234 under "9999" gives four.
    if (left > 0 || sign) {
        out.append(pic.size(), '*');
        return;
    }
    // Skips the point in the digits. The loop below starts at the point of the mask, which is not
    // a slot and is copied like other marks.
    size_t next = digits_point + 1;
    for (size_t p = point; p < pic.size(); ++p)
        res[p] = slot(pic[p]) ? (next < digits.size() ? digits[next++] : '0') : pic[p];
    out.append(res);
}

// Functions with a text result append to a buffer that may already hold the text of earlier
// operands. They must add to it without clearing it or assuming that it starts empty; a return
// without appending gives an empty text, not null.
const FunctionDef kTextFunctions[] = {
    // -- texts --
    {"ALLTRIM", "C", 1, 1,
     [](auto&, auto, auto& a) {
         // The result may be shorter, so the operand's width serves as its upper limit. trim_view
         // cuts blanks alone; tabs and line ends stay.
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             o.append(trim_view(v[0].text(), 0));
         });
     }},
    {"LTRIM", "C", 1, 1,
     [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             o.append(trim_view(v[0].text(), 1));
         });
     }},
    {"RTRIM", "C", 1, 1,
     [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             o.append(trim_view(v[0].text(), 2));
         });
     }},
    {"TRIM", "C", 1, 1,
     [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             o.append(trim_view(v[0].text(), 2));
         });
     }},
    {"UPPER", "C", 1, 1,
     [](auto&, auto, auto& a) {
         // Builds its own node instead of a Call, so a null operand is passed on by
         // CaseMap::append_text returning false.
         return NodePtr(std::make_unique<CaseMap>(std::move(a[0]), true));
     }},
    {"LOWER", "C", 1, 1,
     [](auto&, auto, auto& a) {
         return NodePtr(std::make_unique<CaseMap>(std::move(a[0]), false));
     }},
    {"LEFT", "CN", 2, 2,
     [](auto& c, auto fn, auto& a) {
         // A constant 3 on a 10 wide text declares a width of 3; a length known only per row
         // leaves 10. A negative constant is refused at compile time by length_from.
         const int w = std::min(a[0]->width, length_from(c, fn, a[1], a[0]->width));
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const std::string& s = v[0].text();
             // A negative length from the row gives an empty text, and one past the end gives the
             // whole text.
             o.append(
                 s, 0,
                 static_cast<size_t>(std::clamp(arg_int(v, 1), 0, static_cast<int>(s.size()))));
         });
     }},
    {"RIGHT", "CN", 2, 2,
     [](auto& c, auto fn, auto& a) {
         const int w = std::min(a[0]->width, length_from(c, fn, a[1], a[0]->width));
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const std::string& s = v[0].text();
             // Holding n within 0 and the size keeps the subtraction below from wrapping round:
             // RIGHT("abc", 5) gives "abc".
             const size_t n =
                 static_cast<size_t>(std::clamp(arg_int(v, 1), 0, static_cast<int>(s.size())));
             o.append(s, s.size() - n, n);
         });
     }},
    {"SUBSTR", "CNN", 2, 3,
     [](auto& c, auto fn, auto& a) {
         int w = a[0]->width;
         // With a constant start the width shrinks to what can remain: from a 10 wide text and
         // start 4 it is 10 - 4 + 1 = 7. A constant length of 3 then lowers it to 3.
         if (const auto start = constant_number(a[1])) {
             if (*start < 1) c.invalid_argument(fn);
             w = static_cast<int>(std::max(0.0, w - std::min(*start, 1e9) + 1));
         }
         if (a.size() == 3) w = std::min(w, length_from(c, fn, a[2], w));
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             const std::string& s = v[0].text();
             const int start = arg_int(v, 1);
             if (start < 1)
                 throw Error(err::kInvalidArgument, "SUBSTR: start before the first character.");
             // A start past the end gives an empty text and is not an error, unlike a start below
             // 1.
             if (static_cast<size_t>(start) > s.size()) return;
             // Positions count from 1, so start - 1 bytes are skipped. For "abcdef" and start 4
             // that leaves 6 - 3 = 3, and "def" is appended.
             size_t n = s.size() - static_cast<size_t>(start - 1);
             if (v.size() == 3) {
                 const int len = arg_int(v, 2);
                 // Catches lengths that depend on the row; a constant negative length has already
                 // failed in the builder.
                 if (len < 0) throw Error(err::kInvalidArgument, "SUBSTR: negative length.");
                 n = std::min(n, static_cast<size_t>(len));
             }
             (void)self;
             o.append(s, static_cast<size_t>(start - 1), n);
         });
     }},
    {"PADR", "XNC", 2, 3,
     [](auto& c, auto fn, auto& a) {
         return text_call({Type::Character, length_from(c, fn, a[1], a[0]->width), 0}, a,
                          [](auto& o, auto& v, auto&, auto&) {
                              // Other types are padded in their display form. The temporary string
                              // lives until pad returns, which keeps the view passed to it valid.
                              // An absent or empty third argument means blanks.
                              pad(o, v[0].is_text() ? v[0].text() : display_text(v[0]),
                                  arg_int(v, 1),
                                  v.size() > 2 && !v[2].text().empty() ? v[2].text()[0] : ' ', 0);
                          });
     }},
    {"PADL", "XNC", 2, 3,
     [](auto& c, auto fn, auto& a) {
         return text_call({Type::Character, length_from(c, fn, a[1], a[0]->width), 0}, a,
                          [](auto& o, auto& v, auto&, auto&) {
                              // An integer 7 padded to 3 with "0" gives "007". A text that is too
                              // long loses its end here as well: "abcdef" padded to 4 gives
                              // "abcd".
                              pad(o, v[0].is_text() ? v[0].text() : display_text(v[0]),
                                  arg_int(v, 1),
                                  v.size() > 2 && !v[2].text().empty() ? v[2].text()[0] : ' ', 1);
                          });
     }},
    {"PADC", "XNC", 2, 3,
     [](auto& c, auto fn, auto& a) {
         return text_call({Type::Character, length_from(c, fn, a[1], a[0]->width), 0}, a,
                          [](auto& o, auto& v, auto&, auto&) {
                              // When the padding is odd, the extra character goes to the right:
                              // "abc" in 6 columns gets one blank before it and two after.
                              pad(o, v[0].is_text() ? v[0].text() : display_text(v[0]),
                                  arg_int(v, 1),
                                  v.size() > 2 && !v[2].text().empty() ? v[2].text()[0] : ' ', 2);
                          });
     }},
    {"SPACE", "N", 1, 1,
     [](auto& c, auto fn, auto& a) {
         return text_call({Type::Character, length_from(c, fn, a[0], 0), 0}, a,
                          [](auto& o, auto& v, auto&, auto&) {
                              const int n = arg_int(v, 0);
                              if (n < 0)
                                  throw Error(err::kInvalidArgument, "SPACE: negative length.");
                              // Tested before the append, so an oversized count raises the error
                              // without first building the text.
                              check_length(n, "SPACE");
                              o.append(static_cast<size_t>(n), ' ');
                          });
     }},
    {"REPLICATE", "CN", 2, 2,
     [](auto& c, auto fn, auto& a) {
         const int n = length_from(c, fn, a[1], 1);
         // The product is formed as a double, since width times count can exceed int, and is
         // capped at the string limit before the cast back.
         const double w =
             std::min(static_cast<double>(a[0]->width) * n, static_cast<double>(kMaxString));
         return text_call(
             {Type::Character, static_cast<int>(w), 0}, a, [](auto& o, auto& v, auto&, auto&) {
                 // A count of zero or less from the row appends nothing, because the loop below
                 // does not run.
                 const int n = arg_int(v, 1);
                 check_length(static_cast<double>(n) * static_cast<double>(v[0].text().size()),
                              "REPLICATE");
                 for (int i = 0; i < n; ++i) o.append(v[0].text());
             });
     }},
    {"STRTRAN", "CCCNN", 2, 5,
     [](auto&, auto, auto& a) {
         return text_call({Type::Character, a[0]->width, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const std::string& s = v[0].text();
             const std::string& from = v[1].text();
             // Without a third argument the matches are replaced by nothing, that is, deleted.
             const std::string to = v.size() > 2 ? v[2].text() : std::string();
             const int first = v.size() > 3 ? arg_int(v, 3) : 1;
             const int count = v.size() > 4 ? arg_int(v, 4) : -1;
             // An empty search text would match at the current position again and again without
             // moving on, and the loop below would not end.
             if (from.empty()) {
                 o.append(s);
                 return;
             }
             size_t pos = 0;
             int seen = 0, done = 0;
             for (;;) {
                 const size_t hit = s.find(from, pos);
                 if (hit == std::string::npos) break;
                 o.append(s, pos, hit - pos);
                 ++seen;
                 // Matches are counted from 1, and a negative count means no limit. For "aXbXcX"
                 // with "-" for "X", first 2 and count 1, the first match is kept, the second
                 // replaced and the third kept: "aXb-cX".
                 if (seen >= first && (count < 0 || done < count)) {
                     o.append(to);
                     check_length(static_cast<double>(o.size()), "STRTRAN");
                     ++done;
                 } else {
                     o.append(from);
                 }
                 // The search goes on in the source after the match, so inserted text is not
                 // searched again: replacing "a" with "aa" in "aa" gives "aaaa" and stops.
                 pos = hit + from.size();
             }
             o.append(s, pos, std::string::npos);
         });
     }},
    {"CHR", "N", 1, 1,
     [](auto&, auto, auto& a) {
         return text_call({Type::Character, 1, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const int n = arg_int(v, 0);
             // The range is tested before the cast to char, which would otherwise fold 256 onto 0.
             if (n < 0 || n > 255)
                 throw Error(err::kInvalidArgument, "CHR: the code must be 0 to 255.");
             o.push_back(static_cast<char>(n));
         });
     }},
    {"ASC", "C", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             // Read as an unsigned byte, so codes above 127 come out as 128 to 255 rather than
             // negative. An empty text gives 0.
             set_number(o, v[0].text().empty() ? 0 : static_cast<unsigned char>(v[0].text()[0]),
                        self);
         });
     }},
    {"LEN", "C", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             // Counts bytes, trailing blanks included.
             set_number(o, static_cast<double>(v[0].text().size()), self);
         });
     }},
    {"AT", "CCN", 2, 3,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             const std::string& needle = v[0].text();
             const std::string& hay = v[1].text();
             const int occurrence = v.size() > 2 ? arg_int(v, 2) : 1;
             if (occurrence < 1)
                 throw Error(err::kInvalidArgument, "AT: the occurrence must be 1 or more.");
             size_t pos = 0, found = std::string::npos;
             // An empty needle skips the loop, leaving the position at 0, the same answer as for a
             // text that is not found.
             for (int k = 0; !needle.empty() && k < occurrence; ++k) {
                 found = hay.find(needle, pos);
                 if (found == std::string::npos) break;
                 // Moves on one byte, not past the match, so overlapping matches count: the second
                 // "aa" in "aaa" is at position 2.
                 pos = found + 1;
             }
             set_number(o, found == std::string::npos ? 0 : static_cast<double>(found + 1), self);
         });
     }},
    {"OCCURS", "CC", 2, 2,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 10, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             const std::string& needle = v[0].text();
             double n = 0;
             // Overlapping matches count here too, so "aa" occurs twice in "aaa", whereas STRTRAN
             // steps over the whole match. The empty needle is tested first because it would match
             // everywhere.
             for (size_t p = 0;
                  !needle.empty() && (p = v[1].text().find(needle, p)) != std::string::npos; ++p)
                 ++n;
             set_number(o, n, self);
         });
     }},

    // -- conversions --
    {"STR", "NNN", 1, 3,
     [](auto& c, auto fn, auto& a) {
         const int w = a.size() > 1 ? length_from(c, fn, a[1], 10) : 10;
         return text_call({Type::Character, std::min(w, kMaxWidth), 0}, a,
                          [](auto& o, auto& v, auto&, auto&) {
                              const int width = v.size() > 1 ? arg_int(v, 1) : 10;
                              check_length(width, "STR");
                              // Decimals default to 0 and are held to 18 at most, the same upper
                              // limit as in ROUND.
                              append_str(o, v[0].as_number(), width,
                                         v.size() > 2 ? std::min(arg_int(v, 2), 18) : 0);
                          });
     }},
    {"VAL", "C", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Numeric, 20, 2}, a, [](auto& o, auto& v, auto&, auto&) {
             int dec = 0;
             const double d = val(v[0].text(), &dec);
             // The value carries at least two decimals and more when val reports more, so it can
             // hold a finer count than the 2 declared for the node.
             o = Value::numeric(d, 20, std::max(dec, 2));
         });
     }},
    {"TRANSFORM", "XC", 1, 2,
     [](auto&, auto, auto& a) {
         // A result that is not text is sized for its display form, such as the three characters
         // of .T. for a logical.
         const int w = a[0]->is_text()                ? a[0]->width
                       : a[0]->type == Type::Date     ? 10
                       : a[0]->type == Type::DateTime ? 19
                       : a[0]->type == Type::Logical  ? 3
                                                      : a[0]->width;
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             const std::string pic = v.size() > 1 ? v[1].text() : std::string();
             if (v[0].is_text()) {
                 // For texts "@!" at the start of the picture raises the letters to upper case;
                 // other pictures leave the text as it is.
                 if (pic.rfind("@!", 0) == 0) {
                     for (const char ch : v[0].text()) o.push_back(text::upper(ch));
                 } else {
                     o.append(v[0].text());
                 }
                 return;
             }
             // A picture starting with '@' is not a digit mask, so such a number falls through to
             // its display form, as dates and logicals do with any picture.
             if (v[0].is_number() && !pic.empty() && pic[0] != '@') {
                 append_digit_mask(o, v[0].as_number(), pic);
                 return;
             }
             o.append(display_text(v[0]));
         });
     }},
    {"DTOS", "D", 1, 1,
     [](auto&, auto, auto& a) {
         return text_call({Type::Character, 8, 0}, a,
                          [](auto& o, auto& v, auto&, auto&) { append_dtos(o, day_of(v[0])); });
     }},
    {"DTOC", "DN", 1, 2,
     [](auto&, auto, auto& a) {
         return text_call({Type::Character, a.size() > 1 ? 8 : 10, 0}, a,
                          [](auto& o, auto& v, auto&, auto&) {
                              const Date d = day_of(v[0]);
                              o.append(v.size() > 1 && arg_int(v, 1) == 1 ? dtos(d) : dtoc(d));
                          });
     }},
    {"TTOC", "DN", 1, 2,
     [](auto& c, auto fn, auto& a) {
         // The mode must be a constant because it fixes the width of the result. A missing mode
         // counts as 0, the full form.
         const auto mode = a.size() > 1 ? constant_number(a[1]) : std::optional<double>(0);
         if (a.size() > 1 && !mode) c.invalid_argument(fn);
         // The lambda below cannot capture the mode and recovers it from the width, so these three
         // widths must stay different from one another.
         const int w = *mode == 1 ? 14 : *mode == 2 ? 8 : 19;
         return text_call({Type::Character, w, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             // The D kind admits plain dates too; they are taken as midnight.
             const DateTime t = v[0].type() == Type::DateTime ? v[0].as_datetime()
                                                              : DateTime{v[0].as_date().jdn, 0};
             // For width 8 the full form is cut at offset 11, which leaves the time, the last 8 of
             // its 19 characters.
             if (self.width == 14)
                 o.append(ttoc_compact(t));
             else if (self.width == 8)
                 o.append(ttoc(t).substr(11));
             else
                 o.append(ttoc(t));
         });
     }},
    {"CTOD", "C", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Date, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             o = Value::date(ctod(v[0].text()));
         });
     }},
    {"CTOT", "C", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::DateTime, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             o = Value::datetime(ctot(v[0].text()));
         });
     }},
    {"TTOD", "D", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::Date, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             // Plain dates are admitted as well and pass through unchanged.
             o = Value::date(v[0].type() == Type::Date ? v[0].as_date()
                                                       : Date{v[0].as_datetime().jdn});
         });
     }},
    {"DTOT", "D", 1, 1,
     [](auto&, auto, auto& a) {
         return value_call({Type::DateTime, 8, 0}, a, [](auto& o, auto& v, auto&, auto&) {
             // A date becomes midnight of its day, while a datetime keeps its time.
             o = Value::datetime(v[0].type() == Type::DateTime ? v[0].as_datetime()
                                                               : DateTime{v[0].as_date().jdn, 0});
         });
     }},
    {"BINTOC", "NN", 1, 2,
     [](auto& c, auto fn, auto& a) {
         // The size sets the width of the result and must be constant. The fallback of -1 makes a
         // size that depends on the row fail the test below; without a size, 4 bytes are written.
         const int size = a.size() > 1 ? length_from(c, fn, a[1], -1) : 4;
         if (size != 1 && size != 2 && size != 4 && size != 8) c.invalid_argument(fn);
         return text_call({Type::Character, size, 0}, a, [](auto& o, auto& v, auto&, auto& self) {
             // Big-endian with the sign bit flipped, so that byte order is numeric order.
             const double d = std::trunc(v[0].as_number());
             const int bits = self.width * 8;
             // For one byte the limit is 128, so -128 to 127 fit. The range is tested before the
             // cast to an integer.
             const double lim = std::ldexp(1.0, bits - 1);
             if (d < -lim || d >= lim)
                 throw Error(err::kNumericOverflow, "BINTOC: the number does not fit.");
             // In two bytes 1 becomes 80 01 and -1 becomes 7F FF in hex, so the negative number
             // sorts first when bytes are compared.
             const std::uint64_t u = static_cast<std::uint64_t>(static_cast<std::int64_t>(d)) ^
                                     (std::uint64_t{1} << (bits - 1));
             // Writes the highest byte first. The sign extension above the chosen size is dropped,
             // since just the low width bytes are taken.
             for (int i = self.width - 1; i >= 0; --i) o.push_back(static_cast<char>(u >> (8 * i)));
         });
     }},

};
}  // namespace

// find_function walks this table before the other one. An entry added above can be called by name
// without being registered elsewhere.
std::span<const FunctionDef> text_functions() {
    return kTextFunctions;
}

}  // namespace zorp::engine::expr::fn
