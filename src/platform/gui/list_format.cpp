// Parser of the stored list formats (see parseListFormat in window_def.h).
#include <cctype>

#include "platform/gui/window_def.h"

namespace kalvo::gui {
namespace {

class FormatParser {
 public:
  explicit FormatParser(const std::string& s) : s_(s) {}

  bool parseAll(std::vector<ColumnDef>& out) {
    while (pos_ < s_.size()) {
      if (s_[pos_] == '[') {
        ++pos_;
        const size_t first = out.size();
        while (pos_ < s_.size() && s_[pos_] != ']') {
          if (!parseColumn(out)) return false;
        }
        if (pos_ >= s_.size()) return false;
        ++pos_;  // ']'
        skipModifiers();
        std::string group;
        if (!parseHeader(group)) return false;
        Align ignored;
        int ignoredIndent;
        parseAlign(ignored, ignoredIndent);
        for (size_t i = first; i < out.size(); ++i) out[i].groupHeader = group;
      } else if (!parseColumn(out)) {
        return false;
      }
    }
    return true;
  }

 private:
  bool parseColumn(std::vector<ColumnDef>& out) {
    ColumnDef c;
    size_t start = pos_;
    int width = 0;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
      width = width * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start || width <= 0) return false;
    c.width = width;
    if (!parseAlign(c.align, c.indent)) return false;
    skipModifiers();
    if (!parseHeader(c.header)) return false;
    int headerIndent = 0;
    parseAlign(c.headerAlign, headerIndent);
    if (pos_ >= s_.size() || s_[pos_] != '@') return false;
    size_t end = s_.find('@', pos_ + 1);
    if (end == std::string::npos) return false;
    c.picture = s_.substr(pos_, end - pos_);
    pos_ = end + 1;
    out.push_back(std::move(c));
    return true;
  }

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
      if (close == std::string::npos) return false;
      indent = std::atoi(s_.substr(pos_ + 1, close - pos_ - 1).c_str());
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

  bool parseHeader(std::string& header) {
    if (pos_ >= s_.size() || s_[pos_] != '~') return true;  // no header
    size_t end = s_.find('~', pos_ + 1);
    if (end == std::string::npos) return false;
    header = s_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    return true;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<ColumnDef> parseListFormat(const std::string& format) {
  std::vector<ColumnDef> out;
  FormatParser parser(format);
  if (!parser.parseAll(out)) return {};
  return out;
}

}  // namespace kalvo::gui
