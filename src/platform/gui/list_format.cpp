// Parser of the stored list formats (see parseListFormat in window_def.h).
#include <cctype>
#include <string>

#include "platform/gui/picture.h"
#include "platform/gui/window_def.h"

namespace kalvo::gui {
namespace {

// One cursor, pos_, moves only forward: each parse method reads its element at pos_ and leaves
// pos_ just behind it. A false return ends the whole parse. A column reads as width, alignment
// with optional (indent), flags, ~header~, header alignment, @picture@, and only the width, first
// alignment and picture are required.
class FormatParser {
 public:
  explicit FormatParser(const std::string& s) : s_(s) {}

  bool parseAll(std::vector<ColumnDef>& out) {
    if (s_.empty()) return fail("empty format");
    int groups = 0;
    while (pos_ < s_.size()) {
      if (s_[pos_] == '[') {
        ++pos_;
        // Columns from this index on belong to the group being read. Its header stands behind the
        // ']', so they are labelled only afterwards.
        const size_t first = out.size();
        while (pos_ < s_.size() && s_[pos_] != ']') {
          if (s_[pos_] == '[') return fail("a group inside a group");
          if (!parseColumn(out)) return false;
        }
        if (pos_ >= s_.size()) return fail("group without ']'");
        if (out.size() == first) return fail("group without columns");
        ++pos_;  // ']'
        skipModifiers();
        std::string group;
        if (!parseHeader(group)) return false;
        Align ignored;
        int ignoredIndent;
        // A digit or '[' starts the next element. Anything else must be an alignment, which is
        // read and dropped: in "]~Sum~C40L" the C goes and 40 starts a column.
        if (pos_ < s_.size() && s_[pos_] != '[' && !std::isdigit(static_cast<unsigned char>(s_[pos_])) &&
            !parseAlign(ignored, ignoredIndent)) {
          return fail("unexpected character after a group header");
        }
        ++groups;
        for (size_t i = first; i < out.size(); ++i) {
          out[i].groupHeader = group;
          // Numbers run from 1 and keep neighbouring groups with the same text apart.
          out[i].group = groups;
        }
      } else if (!parseColumn(out)) {
        return false;
      }
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Keeps the first error only: the innermost method reports first, and its caller's broader
  // message is then ignored. pos_ is a zero-based byte offset.
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = what + " at character " + std::to_string(pos_);
    return false;
  }

  bool parseColumn(std::vector<ColumnDef>& out) {
    ColumnDef c;
    size_t start = pos_;
    int width = 0;
    // The bound on width stops the loop before int can overflow: 1234567 is read up to 123456,
    // which the range check below rejects.
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) && width < 100000) {
      width = width * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start) return fail("column width expected");
    if (width <= 0 || width >= 100000) return fail("column width out of range");
    c.width = width;
    if (!parseAlign(c.align, c.indent)) return fail("column alignment L, R or C expected");
    skipModifiers();
    if (!parseHeader(c.header)) return false;
    if (pos_ < s_.size() && s_[pos_] != '@' && !parseAlign(c.headerAlign, c.headerIndent)) {
      return fail("header alignment or picture expected");
    }
    if (pos_ >= s_.size() || s_[pos_] != '@') return fail("picture expected");
    size_t end = s_.find('@', pos_ + 1);
    if (end == std::string::npos) return fail("picture without closing '@'");
    // The leading '@' stays in the stored picture, the closing one does not: "@n8@" is kept as
    // "@n8".
    c.picture = s_.substr(pos_, end - pos_);
    if (!parsePicture(c.picture)) return fail("picture " + c.picture + " not understood");
    pos_ = end + 1;
    out.push_back(std::move(c));
    return true;
  }

  // Without an L, R or C here it returns false with no message and pos_ unmoved, so the caller
  // words the error; a bad indent records its own.
  bool parseAlign(Align& align, int& indent) {
    if (pos_ >= s_.size()) return false;
    switch (s_[pos_]) {
      case 'L': align = Align::kLeft; break;
      case 'R': align = Align::kRight; break;
      case 'C': align = Align::kCenter; break;
      default: return false;
    }
    ++pos_;
    indent = 0;
    if (pos_ < s_.size() && s_[pos_] == '(') {
      size_t close = s_.find(')', pos_);
      // One to four digits fit between the brackets, so indent cannot pass 9999.
      if (close == std::string::npos || close == pos_ + 1 || close - pos_ > 5) return fail("indent (N) expected");
      for (size_t i = pos_ + 1; i < close; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s_[i]))) return fail("indent (N) expected");
        indent = indent * 10 + (s_[i] - '0');
      }
      pos_ = close + 1;
    }
    return true;
  }

  // "|M", "|" and similar flags between the alignment and the header.
  void skipModifiers() {
    while (pos_ < s_.size() && (s_[pos_] == '|' || s_[pos_] == 'M' || s_[pos_] == '_' ||
                                s_[pos_] == 'F' || s_[pos_] == 'Y' || s_[pos_] == 'Z')) {
      ++pos_;
    }
  }

  // A missing header counts as success and leaves the argument as it was.
  bool parseHeader(std::string& header) {
    if (pos_ >= s_.size() || s_[pos_] != '~') return true;  // no header
    size_t end = s_.find('~', pos_ + 1);
    if (end == std::string::npos) return fail("header without closing '~'");
    header = s_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    return true;
  }

  // A reference, so the format string must outlive the parser.
  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// On failure the columns read so far are discarded; on success error is empty.
std::vector<ColumnDef> parseListFormat(const std::string& format, std::string& error) {
  std::vector<ColumnDef> out;
  FormatParser parser(format);
  error.clear();
  if (!parser.parseAll(out)) {
    error = parser.error().empty() ? "malformed format" : parser.error();
    return {};
  }
  return out;
}

// An empty result means failure, since a format that parses yields at least one column.
std::vector<ColumnDef> parseListFormat(const std::string& format) {
  std::string error;
  return parseListFormat(format, error);
}

}  // namespace kalvo::gui
