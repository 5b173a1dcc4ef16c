// Helpers of the table-operation tests: a small table of people with a key
// without duplicates, a case-insensitive key with duplicates and a memo, and
// an OpenTable with its own buffers.
//
// Invariants:
//  1. Person fields map to the record image of peopleDecl(): LONG id at 0,
//     STRING(10) name at 4, BYTE grade at 14; memo 0 is the note.
//
// Thread rules: test code; a TestTable is used by one thread at a time.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tablefile/open_table.h"
#include "tablefile/table_decl.h"

namespace kalvo::tablefile::testing_util {

inline TableDecl peopleDecl(const std::string& fileName) {
  auto field = [](FieldType type, uint16_t offset, const char* name, uint16_t size) {
    FieldDecl f;
    f.type = type;
    f.offset = offset;
    f.name = name;
    f.size = size;
    f.elementSize = size;
    return f;
  };
  TableDecl d;
  d.fileName = fileName;
  d.recordLength = 15;
  d.fields = {field(FieldType::kLong, 0, "PPL:ID", 4), field(FieldType::kString, 4, "PPL:NAME", 10),
              field(FieldType::kByte, 14, "PPL:GRADE", 1)};
  d.memos = {MemoDecl{std::nullopt, "PPL:NOTE", 1000, 0}};
  d.keys = {KeyDecl{std::nullopt, "PPL:ID_KEY", 0x00, {{0, false}}},
            KeyDecl{std::nullopt, "PPL:NAME_KEY", kKeyDuplicates | kKeyOptional | kKeyNoCase, {{1, false}}}};
  d.oem = true;
  d.create = true;
  return d;
}

struct Person {
  Person() = default;
  Person(int i, std::string n, int g = 0, std::string m = std::string())
      : id(i), name(std::move(n)), grade(g), memo(std::move(m)) {}
  int id = 0;
  std::string name;
  int grade = 0;
  std::string memo;
};

struct TestTable {
  TestTable(const TableDecl& d, TableFileList* list)
      : decl(d), record(d.recordLength, '\0'), t(decl, record.data(), &memos, list) {}

  void set(const Person& p) {
    const int32_t id = p.id;
    std::memcpy(record.data(), &id, 4);
    std::string name = p.name.substr(0, 10);
    name.resize(10, ' ');
    std::memcpy(record.data() + 4, name.data(), 10);
    record[14] = static_cast<char>(p.grade);
    memos.assign(decl.memos.size(), std::string());
    if (!memos.empty()) memos[0] = p.memo;
  }
  Person person() const {
    Person p;
    int32_t id = 0;
    std::memcpy(&id, record.data(), 4);
    p.id = id;
    p.name = record.substr(4, 10);
    while (!p.name.empty() && p.name.back() == ' ') p.name.pop_back();
    p.grade = static_cast<unsigned char>(record[14]);
    p.memo = memoText();
    return p;
  }
  std::string memoText() const {
    if (memos.empty()) return {};
    std::string m = memos[0];
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
  }
  Error add(const Person& p) {
    set(p);
    return t.add();
  }
  Error append(const Person& p) {
    set(p);
    return t.append();
  }
  // The ids read in the order of key, from its first entry.
  std::vector<int> idsInKeyOrder(int key) {
    std::vector<int> ids;
    if (t.setKeyOrder(key) != Error::kOk) return ids;
    while (t.next() == Error::kOk) ids.push_back(person().id);
    return ids;
  }

  TableDecl decl;
  std::string record;
  std::vector<std::string> memos;
  OpenTable t;
};

}  // namespace kalvo::tablefile::testing_util
