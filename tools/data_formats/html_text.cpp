/*
 * Reduces HTML to plain text by parsing it with libxml2, walking the element tree and handing text
 * and line breaks to a sink that decides which white space is really written. Input without "<" or
 * "&" skips the parser and goes straight to the sink, as does input that gives no tree. The sink
 * only remembers pending spaces and breaks, so the order in which walk() reports them shapes the
 * result.
 */
#include "data_formats/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace kalvo::dataformats {

namespace {

// Elements that stand on lines of their own.
bool breaksLine(const char* name) {
  static const char* const kBlocks[] = {"p",  "div", "li", "tr", "h1", "h2",         "h3",         "h4",
                                        "h5", "h6",  "ul", "ol", "table", "blockquote", "pre", "dd",
                                        "dt", "dl",  "hr", "section", "article", "header", "footer", "figure"};
  for (const char* block : kBlocks) {
    if (std::strcmp(name, block) == 0) return true;
  }
  return false;
}

// Collects text: blanks collapse to one pending space, line breaks are kept
// as one pending break; neither is written before text follows.
class TextSink {
 public:
  void text(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        space_ = true;
        continue;
      }
      // U+00A0 (no-break space) in UTF-8.
      if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
        space_ = true;
        ++i;
        continue;
      }
      // Leading white space vanishes because nothing is written before the first character, and a
      // pending break wins over a pending space: "<p>a </p> <p>b</p>" gives "a", one line break,
      // "b".
      if (!out_.empty()) {
        if (break_) {
          out_ += '\n';
        } else if (space_) {
          out_ += ' ';
        }
      }
      break_ = false;
      space_ = false;
      out_ += static_cast<char>(c);
    }
  }
  void lineBreak() {
    break_ = true;
    space_ = false;
  }
  // White space still pending is never flushed, which trims the end of the text.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool space_ = false;
  bool break_ = false;
};

// Siblings are visited in the loop and only children recurse, so depth counts nesting, not the
// number of nodes.
void walk(xmlNode* node, TextSink* sink, int depth) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content != nullptr) sink->text(reinterpret_cast<const char*>(n->content));
      continue;
    }
    if (n->type != XML_ELEMENT_NODE || n->name == nullptr) continue;
    const char* name = reinterpret_cast<const char*>(n->name);
    if (std::strcmp(name, "script") == 0 || std::strcmp(name, "style") == 0 || std::strcmp(name, "head") == 0) {
      continue;
    }
    if (std::strcmp(name, "br") == 0) {
      sink->lineBreak();
      continue;
    }
    const bool block = breaksLine(name);
    if (block) sink->lineBreak();
    // The HTML parser bounds its own nesting; this bound only keeps the walk
    // from a deep stack whatever the parser lets through.
    if (depth < 256) walk(n->children, sink, depth + 1);
    // The closing break separates text that follows without an element of its own: "<p>a</p>b"
    // becomes two lines.
    if (block) sink->lineBreak();
  }
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

std::string htmlToText(std::string_view html) {
  // The size bound keeps the length within the int that htmlReadMemory() takes.
  if (html.find_first_of("<&") == std::string_view::npos || html.size() > (1u << 30)) {
    TextSink sink;
    sink.text(html);
    return sink.take();
  }
  const int options = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options));
  if (!doc) {
    TextSink sink;
    sink.text(html);
    return sink.take();
  }
  TextSink sink;
  walk(xmlDocGetRootElement(doc.get()), &sink, 0);
  return sink.take();
}

}  // namespace kalvo::dataformats
