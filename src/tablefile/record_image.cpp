/*
 * Converts the text fields of a record image between ANSI and OEM in place, and works out from a
 * table's declaration alone which bytes such a conversion can touch. Both directions share one
 * walk over the declared fields and differ only in the function passed down to it. The two
 * predicates never see an image: they compare field types, offsets and sizes, so they must follow
 * the walk's choice of fields or their answers stop matching what is converted.
 */
#include "tablefile/record_image.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"

namespace kalvo::tablefile {

namespace {

using Convert = void (*)(char*, size_t);

// Converts one element of a text field, [begin, begin + size) clipped to len.
void convertElement(FieldType type, char* image, size_t len, size_t begin, size_t size,
                    Convert convert) {
  // Returning here keeps len - begin from wrapping below zero, and leaves size at least 1, so the
  // PSTRING case can read its length byte and take 1 from size.
  if (begin >= len || size == 0) return;
  size = std::min(size, len - begin);
  char* p = image + begin;
  switch (type) {
    case FieldType::kString:
      convert(p, size);
      break;
    case FieldType::kCstring: {
      const void* zero = std::memchr(p, 0, size);
      const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : size;
      convert(p, n);
      break;
    }
    case FieldType::kPstring: {
      // The length byte is data and may claim more than the field holds: 200 in a 3-byte field
      // converts 2 bytes.
      const size_t n = std::min<size_t>(static_cast<uint8_t>(p[0]), size - 1);
      convert(p + 1, n);
      break;
    }
    default:
      break;
  }
}

void convertImage(const TableDecl& decl, char* image, size_t len, Convert convert) {
  for (const FieldDecl& f : decl.fields) {
    if (f.overlay) continue;
    if (f.type != FieldType::kString && f.type != FieldType::kCstring &&
        f.type != FieldType::kPstring)
      continue;
    size_t element = f.size;
    size_t count = 1;
    // A field is split only when its elements fill it exactly: 3 elements of 2 bytes split a
    // 6-byte field, while 2 of 2 leave it converted as one piece.
    if (f.elements > 1 && f.elementSize > 0 &&
        static_cast<size_t>(f.elements) * f.elementSize == f.size) {
      element = f.elementSize;
      count = f.elements;
    }
    for (size_t i = 0; i < count; ++i)
      convertElement(f.type, image, len, f.offset + i * element, element, convert);
  }
}

void toOem(char* p, size_t n) { platform::ansiToOem(p, n); }
void toAnsi(char* p, size_t n) { platform::oemToAnsi(p, n); }

}  // namespace

void imageAnsiToOem(const TableDecl& decl, char* image, size_t len) {
  convertImage(decl, image, len, toOem);
}

void imageOemToAnsi(const TableDecl& decl, char* image, size_t len) {
  convertImage(decl, image, len, toAnsi);
}

bool keyFieldsUnconverted(const TableDecl& decl, size_t key) {
  const auto isText = [](const FieldDecl& f) {
    return f.type == FieldType::kString || f.type == FieldType::kCstring || f.type == FieldType::kPstring;
  };
  for (const KeyComponent& c : decl.keys[key].components) {
    if (c.field >= decl.fields.size()) return false;
    const FieldDecl& f = decl.fields[c.field];
    if (isText(f)) return false;
    for (const FieldDecl& text : decl.fields) {
      // Overlay text is passed over because convertImage skips it too, so it changes no byte of
      // the key field.
      if (!isText(text) || text.overlay) continue;
      const bool apart = text.offset >= f.offset + f.size || f.offset >= text.offset + text.size;
      if (!apart) return false;
    }
  }
  return true;
}

bool convertsWholeStrings(const TableDecl& decl) {
  for (const FieldDecl& f : decl.fields) {
    if (f.type == FieldType::kCstring || f.type == FieldType::kPstring) return false;
    if (f.type != FieldType::kString) continue;
    if (f.overlay) return false;
    if (f.elements > 1 && static_cast<size_t>(f.elements) * f.elementSize != f.size) return false;
    for (const FieldDecl& other : decl.fields) {
      if (&other == &f || other.size == 0 || f.size == 0) continue;
      const bool apart = other.offset >= f.offset + f.size || f.offset >= other.offset + other.size;
      if (!apart) return false;
    }
  }
  return true;
}

std::string storedImage(const TableDecl& decl, bool oem, std::string_view ansi) {
  std::string out(ansi);
  if (oem) imageAnsiToOem(decl, out.data(), out.size());
  return out;
}

std::string callerImage(const TableDecl& decl, bool oem, std::string_view stored) {
  std::string out(stored);
  if (oem) imageOemToAnsi(decl, out.data(), out.size());
  return out;
}

}  // namespace kalvo::tablefile
