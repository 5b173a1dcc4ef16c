// The four record layouts of the data files (probel, otvet, verno, uchenik)
// as packed structs, and the table declarations the engine opens them with.
//
// A record struct is the record image byte for byte: it is the record buffer
// of its file and, after the OEM conversion the engine does, the data part of
// a data record on disk. Byte order of multi-byte numbers: little-endian.
//
//   probel  (407 bytes)          otvet   (407 bytes)
//   off  size field              off  size field
//     0     1 PRO:NUMGR            0     1 OTV:NUMGR
//     1     1 PRO:NUMP             1     1 OTV:NUMP
//     2     1 PRO:KOD              2   100 OTV:OTVET1
//     3   100 PRO:OTVET1         102   100 OTV:OTVET2
//   103   100 PRO:OTVET2         202   100 OTV:OTVET3
//   203   100 PRO:OTVET3         302   100 OTV:OTVET4
//   303   100 PRO:OTVET4         402     1 OTV:KOD
//   403..406  PRO:OTV1..OTV4     403..406  OTV:OTV1..OTV4
//
//   verno   (6 bytes)            uchenik (1089 bytes)
//     0     1 VER:NUMGR            0     4 UCH:DATA (day, month, year LE16)
//     1     1 VER:NUMP             4    20 UCH:GRUPPA
//     2     3 VER:OTVET           24    60 UCH:FAM
//     5     1 VER:KOD             84  50x1 UCH:PROBEL_NUMGR ... (see struct)
//                               1084..1088 UCH:NN, NN1, NN2, NN3, O
//
// Invariants:
//  1. Every field sits at its fixed offset with no padding (static_assert
//     below); the struct sizes are the record lengths 407, 407, 6, 1089.
//  2. Text fields hold Windows-1251 bytes padded with spaces, no terminator.
//     A cleared record has text all spaces and numbers and dates zero.
//  3. The declarations list fields in record order; field, memo and key
//     numbers are positions in those lists and never change, because files
//     on disk store them.
//  4. Every key has the flags duplicates + optional + no case (0x07) and
//     ascending components; every file has the OEM and create attributes.
//
// Thread rules: the structs are plain values; the declarations are built once
// (function-local statics) and are immutable, so any thread may read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tablefile/table_decl.h"

namespace kalvo::dictionary {

// A DATE field: all four bytes zero means no date.
struct Date {
  uint8_t day = 0;
  uint8_t month = 0;
  uint8_t yearLow = 0;
  uint8_t yearHigh = 0;

  uint16_t year() const { return static_cast<uint16_t>(yearLow | (yearHigh << 8)); }
  void setYear(uint16_t y) {
    yearLow = static_cast<uint8_t>(y & 0xFF);
    yearHigh = static_cast<uint8_t>(y >> 8);
  }
  bool empty() const { return day == 0 && month == 0 && yearLow == 0 && yearHigh == 0; }
};

#pragma pack(push, 1)

struct ProbelRecord {
  uint8_t numgr;       // PRO:NUMGR  topic
  uint8_t nump;        // PRO:NUMP   item within the topic
  uint8_t kod;         // PRO:KOD
  char otvet1[100];    // PRO:OTVET1 variant a)
  char otvet2[100];
  char otvet3[100];
  char otvet4[100];
  uint8_t otv1;        // PRO:OTV1   1 = variant a) is right
  uint8_t otv2;
  uint8_t otv3;
  uint8_t otv4;
};

struct OtvetRecord {
  uint8_t numgr;       // OTV:NUMGR
  uint8_t nump;        // OTV:NUMP
  char otvet1[100];    // OTV:OTVET1
  char otvet2[100];
  char otvet3[100];
  char otvet4[100];
  uint8_t kod;         // OTV:KOD (after the variants, unlike probel)
  uint8_t otv1;        // OTV:OTV1
  uint8_t otv2;
  uint8_t otv3;
  uint8_t otv4;
};

struct VernoRecord {
  uint8_t numgr;       // VER:NUMGR
  uint8_t nump;        // VER:NUMP
  char otvet[3];       // VER:OTVET "да" / "нет", space padded
  uint8_t kod;         // VER:KOD
};

inline constexpr int kTurns = 50;  // slots of one attempt

struct UchenikRecord {
  Date data;                          // UCH:DATA
  char gruppa[20];                    // UCH:GRUPPA
  char fam[60];                       // UCH:FAM
  uint8_t probelNumgr[kTurns];        // UCH:PROBEL_NUMGR
  uint8_t probelNump[kTurns];         // UCH:PROBEL_NUMP
  uint8_t probelOtvet1[kTurns];       // UCH:PROBEL_OTVET1
  uint8_t probelOtvet2[kTurns];
  uint8_t probelOtvet3[kTurns];
  uint8_t probelOtvet4[kTurns];
  uint8_t vernoNumgr[kTurns];         // UCH:VERNO_NUMGR
  uint8_t vernoNump[kTurns];          // UCH:VERNO_NUMP
  char vernoOtvet1[kTurns][3];        // UCH:VERNO_OTVET1
  uint8_t otvetNumgr[kTurns];         // UCH:OTVET_NUMGR
  uint8_t otvetNump[kTurns];          // UCH:OTVET_NUMP
  uint8_t otvetOtvet1[kTurns];        // UCH:OTVET_OTVET1
  uint8_t otvetOtvet2[kTurns];
  uint8_t otvetOtvet3[kTurns];
  uint8_t otvetOtvet4[kTurns];
  uint8_t o1[kTurns];                 // UCH:O1 verdicts, gap-fill
  uint8_t o2[kTurns];                 // UCH:O2 verdicts, true/false
  uint8_t o3[kTurns];                 // UCH:O3 verdicts, multiple choice
  uint8_t nn;                         // UCH:NN  questions in the attempt
  uint8_t nn1;                        // UCH:NN1 gap-fill questions
  uint8_t nn2;                        // UCH:NN2 true/false statements
  uint8_t nn3;                        // UCH:NN3 multiple-choice questions
  uint8_t o;                          // UCH:O   right answers
};

#pragma pack(pop)

static_assert(sizeof(Date) == 4);
static_assert(sizeof(ProbelRecord) == 407);
static_assert(offsetof(ProbelRecord, kod) == 2);
static_assert(offsetof(ProbelRecord, otvet1) == 3);
static_assert(offsetof(ProbelRecord, otvet2) == 103);
static_assert(offsetof(ProbelRecord, otvet3) == 203);
static_assert(offsetof(ProbelRecord, otvet4) == 303);
static_assert(offsetof(ProbelRecord, otv1) == 403);
static_assert(offsetof(ProbelRecord, otv4) == 406);

static_assert(sizeof(OtvetRecord) == 407);
static_assert(offsetof(OtvetRecord, otvet1) == 2);
static_assert(offsetof(OtvetRecord, otvet2) == 102);
static_assert(offsetof(OtvetRecord, otvet3) == 202);
static_assert(offsetof(OtvetRecord, otvet4) == 302);
static_assert(offsetof(OtvetRecord, kod) == 402);
static_assert(offsetof(OtvetRecord, otv1) == 403);
static_assert(offsetof(OtvetRecord, otv4) == 406);

static_assert(sizeof(VernoRecord) == 6);
static_assert(offsetof(VernoRecord, otvet) == 2);
static_assert(offsetof(VernoRecord, kod) == 5);

static_assert(sizeof(UchenikRecord) == 1089);
static_assert(offsetof(UchenikRecord, gruppa) == 4);
static_assert(offsetof(UchenikRecord, fam) == 24);
static_assert(offsetof(UchenikRecord, probelNumgr) == 84);
static_assert(offsetof(UchenikRecord, probelNump) == 134);
static_assert(offsetof(UchenikRecord, probelOtvet1) == 184);
static_assert(offsetof(UchenikRecord, probelOtvet2) == 234);
static_assert(offsetof(UchenikRecord, probelOtvet3) == 284);
static_assert(offsetof(UchenikRecord, probelOtvet4) == 334);
static_assert(offsetof(UchenikRecord, vernoNumgr) == 384);
static_assert(offsetof(UchenikRecord, vernoNump) == 434);
static_assert(offsetof(UchenikRecord, vernoOtvet1) == 484);
static_assert(offsetof(UchenikRecord, otvetNumgr) == 634);
static_assert(offsetof(UchenikRecord, otvetNump) == 684);
static_assert(offsetof(UchenikRecord, otvetOtvet1) == 734);
static_assert(offsetof(UchenikRecord, otvetOtvet2) == 784);
static_assert(offsetof(UchenikRecord, otvetOtvet3) == 834);
static_assert(offsetof(UchenikRecord, otvetOtvet4) == 884);
static_assert(offsetof(UchenikRecord, o1) == 934);
static_assert(offsetof(UchenikRecord, o2) == 984);
static_assert(offsetof(UchenikRecord, o3) == 1034);
static_assert(offsetof(UchenikRecord, nn) == 1084);
static_assert(offsetof(UchenikRecord, nn1) == 1085);
static_assert(offsetof(UchenikRecord, nn2) == 1086);
static_assert(offsetof(UchenikRecord, nn3) == 1087);
static_assert(offsetof(UchenikRecord, o) == 1088);

// Largest memo text of a question file.
inline constexpr uint16_t kMemoSize = 1000;

// The four data files, in the order of their declarations.
enum class FileId : int { kProbel = 0, kOtvet = 1, kVerno = 2, kUchenik = 3 };
inline constexpr int kFileCount = 4;

// The declaration of each file for the engine: disk name without extension
// ("PROBEL"), fields in record order, memos, keys. The same object is
// returned on every call.
const tablefile::TableDecl& tableDecl(FileId file);

// Record length of a file (407, 407, 6, 1089) and whether it has a memo.
uint16_t recordLength(FileId file);
bool hasMemo(FileId file);

// "probel", "otvet", "verno", "uchenik": the name shown in messages.
const char* displayName(FileId file);
// "PROBEL", ...: the disk name without directory and extension.
const char* diskName(FileId file);

// Fills a record image as module start-up and an insert request do: every
// STRING field (array elements too) to spaces, every other byte to zero.
void clearRecord(FileId file, char* record);

// Copies text into a fixed-width field: cut at width, padded with spaces.
inline void setText(char* field, size_t width, std::string_view text) {
  const size_t n = text.size() < width ? text.size() : width;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}
// A fixed-width field without its trailing spaces.
inline std::string trimmedText(const char* field, size_t width) {
  size_t n = width;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

}  // namespace kalvo::dictionary
