// kalvo-data against a small SQLite program doing the same job on the same
// generated gap-fill questions, in one run:
//
//   import  the tool: `kalvo-data import probel FILE` into a fresh folder;
//           SQLite: read FILE whole, parse it with simple code of the same
//           shape (the same checks of topic, item, lengths and characters),
//           INSERT every question in one transaction into a table with an
//           index on (topic, item), synchronous=FULL, DELETE journal
//   dump    the tool: `kalvo-data dump probel --order PRO:NUMGR_KEY`;
//           SQLite: every row in (topic, item) order written as the same
//           text the tool writes
//   check   the tool: `kalvo-data check probel`;
//           SQLite: PRAGMA integrity_check
//
// Every step runs in a fresh child process (the tool's binary, or this
// program started again with --sqlite-child); its wall time is taken from
// the fork to wait4, its peak resident memory from wait4's ru_maxrss. The two
// dumps are compared line by line (the record number lines aside) after the
// run, so that both sides are known to have done the same work.
//
// The questions are those of a course (the shape of course/probel.gift):
// nine topics, items 1 to 99 over and over (a topic holds many questions of
// one item number), texts of 60 to about 400 characters in Russian with the
// gap inside, three or four variants, one right (one in ten: two, by
// weights). The input is the question text format (.gift), the form the
// course files and learning platforms use.
//
// Usage: data_tool_vs_sqlite [--count N]... [--runs R] [--dir DIR] [--keep] [--tool PATH]
//   default --count 10000 --count 100000; --keep leaves the input, the data
//   files and the dumps in DIR (DIR/tool, DIR/sqlite.db) for a profiler:
//   perf record -g build/tools/kalvo-data -C DIR/tool dump probel ...;
//   --runs R: each step R times, the sides taking turns (imports into fresh
//   folders), the median time and the highest peak; --tool runs another
//   build of kalvo-data (to compare two builds).
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Status 2 keeps a broken run apart from status 1, which means differing dumps or a failed
// integrity check. A child's standard error is not redirected, so its message reaches the terminal
// before the parent stops on the bad status.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "data_tool_vs_sqlite: %s\n", what.c_str());
  std::exit(2);
}

// --- The questions ------------------------------------------------------------

struct GenVariant {
  std::string text;
  bool right = false;
};

struct GenQuestion {
  int topic = 0, item = 0;
  std::string before, after;  // the text around the gap
  std::vector<GenVariant> variants;
};

const char* const kOpeners[] = {
    "В теории множеств", "Согласно определению,", "Как известно из курса лекций,",
    "При решении этой задачи", "В двоичной системе счисления", "В ориентированном графе",
    "Для любого конечного множества", "В алгебре логики", "При сортировке массива из n элементов",
    "В реляционной модели данных", "На практическом занятии было показано, что",
    "В простом неориентированном графе", "При переводе числа из десятичной системы",
    "Для двух произвольных высказываний A и B", "В комбинаторике", "В теории отношений",
    "Если рассмотреть последовательность шагов алгоритма, то", "В любой связной компоненте графа"};
const char* const kSubjects[] = {
    "множество элементов, принадлежащих обоим множествам,", "число рёбер, инцидентных вершине,",
    "последовательность операций над исходными данными", "значение формулы при всех наборах переменных",
    "упорядоченная пара соседних вершин", "функция, сопоставляющая каждому аргументу одно значение,",
    "отношение, обладающее свойствами рефлексивности, симметричности и транзитивности,",
    "число способов выбрать k предметов из n без учёта порядка", "путь, проходящий через каждое ребро ровно один раз,",
    "граф без циклов, в котором любые две вершины соединены путём,", "старший разряд двоичной записи числа",
    "множество всех подмножеств данного множества", "выражение, истинное при любых значениях переменных,",
    "таблица, в которой каждая строка описывает один объект,", "вершина, из которой не выходит ни одной дуги,",
    "наибольший общий делитель двух взаимно простых чисел"};
const char* const kVerbs[] = {"называется", "является", "обычно называют", "принято называть",
                              "в литературе называют", "на лекции было названо"};
const char* const kTails[] = {
    "в рамках рассматриваемой модели", "при заданных начальных условиях", "для каждого натурального n",
    "согласно теореме, доказанной на лекции", "если не оговорено иное", "в смысле приведённого выше определения",
    "независимо от выбора обозначений", "для всех вершин графа"};
const char* const kPrefaces[] = {
    "Дано множество A, содержащее пять элементов, и множество B, содержащее семь элементов.",
    "Рассмотрим граф с десятью вершинами и пятнадцатью рёбрами, в котором нет петель и кратных рёбер.",
    "Пусть задана таблица истинности функции трёх переменных, принимающей значение 1 ровно на четырёх наборах.",
    "В аудитории двадцать пять студентов, из которых нужно выбрать старосту и его заместителя."};
const char* const kTerms[] = {
    "пустым", "конечным", "счётным", "степенью вершины", "пересечением", "объединением", "тавтологией",
    "противоречием", "деревом", "циклом", "эйлеровым путём", "гамильтоновым циклом", "булеаном",
    "разбиением", "отношением эквивалентности", "биекцией", "инъекцией", "сюръекцией", "рекурсией",
    "стеком", "очередью", "хеш-таблицей", "двоичным поиском", "дизъюнктивной нормальной формой",
    "конъюнкцией", "импликацией", "стоком", "истоком", "листом", "корнем дерева", "мостом",
    "точкой сочленения", "сочетанием", "размещением", "перестановкой", "первичным ключом", "кортежем",
    "атрибутом", "единицей", "нулём", "шестнадцатью", "восемью", "двадцатью четырьмя"};

// N is deduced from the array, so phrases can be added to a list without touching a count. Each
// call takes one number from rng.
template <size_t N>
const char* pick(const char* const (&list)[N], std::mt19937& rng) {
  return list[rng() % N];
}

// Builds question n of count. All choices are drawn from rng in a fixed order, so adding, removing
// or moving a draw changes every later question of the bank.
GenQuestion makeQuestion(int n, int count, std::mt19937& rng) {
  GenQuestion q;
  // Topics 1 to 9 in blocks, as a course file groups them; items 1 to 99.
  q.topic = 1 + static_cast<int>(static_cast<long>(n) * 9 / count);
  // Items run on across topic borders. With count 10000, topic 1 holds n = 0 to 1111, so each of
  // its items occurs 11 or 12 times, and topic 2 begins with item 24.
  q.item = 1 + n % 99;
  std::string before;
  if (rng() % 4 == 0) before = std::string(pick(kPrefaces, rng)) + " ";
  before += pick(kOpeners, rng);
  before += " ";
  before += pick(kSubjects, rng);
  if (rng() % 3 == 0) {
    before += " и ";
    before += pick(kSubjects, rng);
  }
  before += " ";
  before += pick(kVerbs, rng);
  before += " ";
  q.before = std::move(before);
  q.after = rng() % 2 == 0 ? std::string(" ") + pick(kTails, rng) + "." : ".";
  // One question in five has three variants, the others four, which is also the most that
  // parseQuestion accepts.
  const size_t count4 = rng() % 5 == 0 ? 3 : 4;
  while (q.variants.size() < count4) {
    const std::string term = pick(kTerms, rng);
    // A term already chosen is drawn again, so the variants of a question differ. The loop ends
    // because kTerms holds far more than four terms.
    bool seen = false;
    for (const GenVariant& v : q.variants) seen = seen || v.text == term;
    if (!seen) q.variants.push_back({term, false});
  }
  const size_t right = rng() % q.variants.size();
  q.variants[right].right = true;
  // The second right variant is the next one, wrapping round: after index 3 of 4 comes index 0.
  // With at least three variants it can't be the first one again.
  if (rng() % 10 == 0) q.variants[(right + 1) % q.variants.size()].right = true;
  return q;
}

// The questions as the question text format writes them.
std::string giftText(int count) {
  // The seed is fixed and the numbers are used with plain %, not through a library distribution,
  // so the same count gives the same text on every run.
  std::mt19937 rng(20241221);
  std::string out = "// Вопросы банка probel для проверки скорости kalvo-data\n\n";
  int topic = -1;
  for (int n = 0; n < count; ++n) {
    const GenQuestion q = makeQuestion(n, count, rng);
    if (q.topic != topic) {
      topic = q.topic;
      // sqliteImport reads the topic from the digits at the very end of this line, so nothing may
      // follow the number.
      out += "$CATEGORY: $course$/Тема " + std::to_string(topic) + "\n\n";
    }
    size_t rights = 0;
    for (const GenVariant& v : q.variants) rights += v.right ? 1 : 0;
    out += "::" + std::to_string(q.item) + "::" + q.before + "{";
    for (size_t i = 0; i < q.variants.size(); ++i) {
      if (i > 0) out += ' ';
      const GenVariant& v = q.variants[i];
      // One right variant gives "{=a ~b ~c}"; two give "{~%50%a ~%50%b ~c}". Parsed back, the
      // first has an "=" answer of weight 100, the second two positive weights, and both yield the
      // intended right flags.
      out += !v.right ? "~" : rights == 1 ? "=" : "~%50%";
      out += v.text;
    }
    // The empty line ends the question for the reader.
    out += "}" + q.after + "\n\n";
  }
  return out;
}

// --- The SQLite program ---------------------------------------------------------

struct Parsed {
  // -1 lies outside the accepted range, so a question that comes before any category line is
  // refused.
  long topic = -1, item = -1;
  std::string text;
  // Four slots, as in the columns v1 to v4 and r1 to r4. Slots that are not filled stay empty and
  // 0 and are stored that way.
  std::string variant[4];
  int right[4] = {};
  int variants = 0;
};

// Returns a view into the caller's text, which must outlive the result. Newlines are not trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Leaves the front alone, because the space between the gap and the words after it belongs to the
// question.
std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so a two-byte Cyrillic letter
// counts as one. The limits in parseQuestion are thus in characters, not bytes.
size_t characters(std::string_view utf8) {
  size_t n = 0;
  for (const unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// The bytes must be read as unsigned: where char is signed, the bytes of Cyrillic letters would be
// negative and fail the test against 0x20. Tabs and newlines are refused too.
bool plainText(std::string_view s) {
  for (const unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// One question "::N::before{=a ~b ~%50%c}after"; false when it is no
// question the bank could hold.
bool parseQuestion(std::string_view raw, long topic, Parsed* q) {
  // q must be freshly made, since variants are appended from q->variants on. It may be partly
  // filled when the result is false.
  q->topic = topic;
  if (raw.substr(0, 2) != "::") return false;
  const size_t nameEnd = raw.find("::", 2);
  if (nameEnd == std::string_view::npos) return false;
  q->item = std::strtol(std::string(raw.substr(2, nameEnd - 2)).c_str(), nullptr, 10);
  // If there is no '{', open is npos and the search for '}' from there finds nothing either, so
  // the test below covers both cases.
  const size_t open = raw.find('{', nameEnd + 2), close = raw.find('}', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return false;
  // The answer set is replaced by "___": "::5::A is {=x ~y} here." gives the text "A is ___
  // here.". The underscores count towards the length limit.
  q->text = std::string(raw.substr(nameEnd + 2, open - nameEnd - 2)) + "___" +
            std::string(trimEnd(raw.substr(close + 1)));
  std::string_view set = raw.substr(open + 1, close - open - 1);
  bool anyEquals = false;
  double weights[4] = {};
  // Each turn reads one variant: spaces, a marker, an optional %weight%, then the text up to the
  // next marker. "=a ~%50%b" gives a with weight 100 and b with weight 50.
  for (size_t i = 0; i < set.size();) {
    while (i < set.size() && set[i] == ' ') ++i;
    if (i == set.size()) break;
    const char marker = set[i++];
    if (marker != '=' && marker != '~') return false;
    // The weight a marker stands for by itself; an explicit %weight% replaces it.
    double weight = marker == '=' ? 100 : 0;
    if (i < set.size() && set[i] == '%') {
      const size_t end = set.find('%', i + 1);
      if (end == std::string_view::npos) return false;
      weight = std::strtod(std::string(set.substr(i + 1, end - i - 1)).c_str(), nullptr);
      i = end + 1;
    }
    // The next marker ends the text, so a variant can't contain '=' or '~'. For the last variant
    // the search returns npos, which min turns into the end of the set.
    const size_t stop = std::min(set.find_first_of("=~", i), set.size());
    // Tested before the store, because a fifth variant would be written past the ends of the
    // arrays.
    if (q->variants == 4) return false;
    q->variant[q->variants] = std::string(trim(set.substr(i, stop - i)));
    weights[q->variants] = weight;
    anyEquals = anyEquals || marker == '=';
    ++q->variants;
    i = stop;
  }
  // Beside a "=" answer only answers of full weight are right.
  for (int v = 0; v < q->variants; ++v) q->right[v] = anyEquals ? weights[v] >= 100 : weights[v] > 0;
  // The ranges are checked once at the end, for the topic taken from the category line as well as
  // for what was read here.
  bool ok = q->topic >= 0 && q->topic <= 9 && q->item >= 0 && q->item <= 99 && q->variants > 0;
  ok = ok && characters(q->text) <= 1000 && plainText(q->text);
  for (int v = 0; v < q->variants; ++v)
    ok = ok && characters(q->variant[v]) <= 100 && plainText(q->variant[v]);
  return ok;
}

// SQLITE_DONE and SQLITE_ROW are normal results of sqlite3_step, so the same test serves exec,
// prepare and step. Anything else ends the process with the connection's message.
void check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    die(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The whole input is parsed before the database is opened, so a bad question stops the import
// before any table is made.
int sqliteImport(const std::string& db, const std::string& input) {
  std::ifstream in(input, std::ios::binary);
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  std::vector<Parsed> questions;
  long topic = -1;
  std::string pending;
  // Turns the collected lines into a question; with nothing collected it does nothing, so several
  // empty lines in a row do no harm. The line in the message is where the question ended, not
  // where it began.
  auto finish = [&](int line) {
    if (pending.empty()) return;
    Parsed q;
    if (!parseQuestion(pending, topic, &q)) die("line " + std::to_string(line) + ": not a question");
    questions.push_back(std::move(q));
    pending.clear();
  };
  int line = 0;
  // Takes one line per turn. A last line without a newline runs to the end of the text, and start
  // then lies beyond it, which ends the loop.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view l(text.data() + start, end - start);
    start = end + 1;
    ++line;
    // Accepts files with CRLF line ends; a '\r' left in would make plainText refuse the question.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // An empty line or a category line ends the question collected so far. A "//" line is passed
    // over without ending it.
    if (trim(l).empty()) {
      finish(line);
    } else if (l.substr(0, 2) == "//") {
    } else if (l.substr(0, 10) == "$CATEGORY:") {
      // Must come before topic changes: finish reads topic by reference, and the collected
      // question belongs to the old one.
      finish(line);
      // Walks back over the digits at the end of the line, so a line ending in "7" after a space
      // gives 7. Without digits the topic becomes -1, and questions under it are refused.
      size_t digits = l.size();
      while (digits > 0 && l[digits - 1] >= '0' && l[digits - 1] <= '9') --digits;
      topic = digits == l.size() ? -1 : std::atol(std::string(l.substr(digits)).c_str());
    } else {
      // Keeps the lines of one question apart. A newline inside the question text or a variant is
      // then refused by plainText.
      if (!pending.empty()) pending += '\n';
      pending += l;
    }
  }
  // The last question may have no empty line after it.
  finish(line);

  sqlite3* d = nullptr;
  if (sqlite3_open(db.c_str(), &d) != SQLITE_OK) die("sqlite3_open");
  check(d, sqlite3_exec(d,
                        "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                        "CREATE TABLE IF NOT EXISTS probel(id INTEGER PRIMARY KEY, topic INTEGER, item INTEGER,"
                        " code INTEGER, v1 TEXT, v2 TEXT, v3 TEXT, v4 TEXT, r1 INTEGER, r2 INTEGER, r3 INTEGER,"
                        " r4 INTEGER, question TEXT);"
                        "CREATE INDEX IF NOT EXISTS numgr_key ON probel(topic, item);",
                        nullptr, nullptr, nullptr),
        "create");
  sqlite3_stmt* insert = nullptr;
  // id is left out, so SQLite numbers the rows in insertion order, which the dump relies on.
  // Parameters 3 to 6 are the variants, 7 to 10 their right flags, 11 the question text; code is
  // always 0.
  check(d, sqlite3_prepare_v2(d,
                              "INSERT INTO probel(topic, item, code, v1, v2, v3, v4, r1, r2, r3, r4, question)"
                              " VALUES(?1, ?2, 0, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                              -1, &insert, nullptr),
        "prepare");
  // Without an open transaction each INSERT would commit by itself, with its own journal and sync.
  check(d, sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr), "begin");
  for (const Parsed& q : questions) {
    sqlite3_bind_int(insert, 1, static_cast<int>(q.topic));
    sqlite3_bind_int(insert, 2, static_cast<int>(q.item));
    // Variant v goes to parameters 3 + v and 7 + v: v = 2 fills ?5 and ?9.
    for (int v = 0; v < 4; ++v) {
      // SQLITE_STATIC makes SQLite use the bytes in place. They stay valid because q lives in
      // questions, which is not changed while the inserts run. An unused slot is stored as empty
      // text rather than NULL, since data() of an empty string is not a null pointer.
      sqlite3_bind_text(insert, 3 + v, q.variant[v].data(), static_cast<int>(q.variant[v].size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 7 + v, q.right[v]);
    }
    sqlite3_bind_text(insert, 11, q.text.data(), static_cast<int>(q.text.size()), SQLITE_STATIC);
    check(d, sqlite3_step(insert), "insert");
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // Has to precede sqlite3_close, which refuses to close a connection that still has a prepared
  // statement.
  sqlite3_finalize(insert);
  check(d, sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr), "commit");
  sqlite3_close(d);
  std::printf("imported %zu question(s) into probel\n", questions.size());
  return 0;
}

// A text as the tool's dump writes it: a JSON string.
void appendQuoted(std::string* out, const unsigned char* s, int n) {
  *out += '"';
  for (int i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          char e[8];
          std::snprintf(e, sizeof e, "\\u%04x", c);
          *out += e;
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
  *out += '"';
}

int sqliteDump(const std::string& db) {
  sqlite3* d = nullptr;
  if (sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("sqlite3_open");
  sqlite3_stmt* s = nullptr;
  // Many questions share one topic and item; id puts these in the order of the input. The
  // comparison is by position, so it succeeds only if both sides order such duplicates alike.
  check(d, sqlite3_prepare_v2(d,
                              "SELECT id, topic, item, code, v1, v2, v3, v4, r1, r2, r3, r4, question FROM probel"
                              " ORDER BY topic, item, id",
                              -1, &s, nullptr),
        "prepare");
  // In the order of the SELECT's columns 1 to 12, hence names[c - 1] below; column 0, the id, goes
  // into the record line. A change to either list must be made in the other.
  static const char* const names[] = {"PRO:NUMGR",  "PRO:NUMP",   "PRO:KOD",  "PRO:OTVET1", "PRO:OTVET2",
                                      "PRO:OTVET3", "PRO:OTVET4", "PRO:OTV1", "PRO:OTV2",   "PRO:OTV3",
                                      "PRO:OTV4",   "PRO:VOPROS"};
  std::string out;
  int rc;
  // rc is kept after the loop so that check can tell the normal end, SQLITE_DONE, from a read
  // error.
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    out += "record " + std::to_string(sqlite3_column_int64(s, 0)) + "\n";
    for (int c = 1; c <= 12; ++c) {
      out += "  ";
      out += names[c - 1];
      out += " = ";
      // The stored type decides the form: integers are written bare, the rest as a quoted string.
      if (sqlite3_column_type(s, c) == SQLITE_INTEGER) {
        out += std::to_string(sqlite3_column_int(s, c));
      } else {
        appendQuoted(&out, sqlite3_column_text(s, c), sqlite3_column_bytes(s, c));
      }
      out += '\n';
    }
    // Each record thus takes 14 lines: the record line, twelve fields and this empty one. runCount
    // relies on that number.
    out += '\n';
    // Writes out whenever more than 64 KiB has gathered, so the buffer stays small however many
    // rows there are and doesn't inflate the measured peak memory.
    if (out.size() > (1u << 16)) {
      if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) die("write");
      out.clear();
    }
  }
  check(d, rc, "select");
  sqlite3_finalize(s);
  sqlite3_close(d);
  // Writes the remainder. The flush is checked too, because a full disk may show only there.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) die("write");
  return 0;
}

// integrity_check returns a single row "ok" for a sound file and otherwise rows that describe the
// problems. The exit status carries the verdict, and runChild stops the bench on a nonzero one.
int sqliteCheck(const std::string& db) {
  sqlite3* d = nullptr;
  if (sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("sqlite3_open");
  sqlite3_stmt* s = nullptr;
  check(d, sqlite3_prepare_v2(d, "PRAGMA integrity_check", -1, &s, nullptr), "prepare");
  // Starts as false, so a query that returns no row counts as a failure.
  bool sound = false;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const char* line = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sound = std::strcmp(line, "ok") == 0;
    std::printf("%s\n", line);
  }
  sqlite3_finalize(s);
  sqlite3_close(d);
  return sound ? 0 : 1;
}

// --- The runs -------------------------------------------------------------------

struct Run {
  double seconds = 0;     // wall time
  double cpuSeconds = 0;  // user + system time of the child
  long peakKib = 0;
};

// Runs argv in a child with its standard output to out; exit status 0 or die.
Run runChild(const std::vector<std::string>& argv, const std::string& out) {
  // The pointers lead into the strings of argv, which outlive the call to execv. The cast is there
  // only because execv takes non-const pointers; the list must end with a null pointer.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    // The child leaves through execv or _exit only, so it never runs the parent's exit handlers or
    // flushes its buffers. Status 126 means that the output could not be set up, 127 that the
    // program could not be started.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    ::close(fd);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child; totals over all children would mix the steps and
  // the two sides.
  if (::wait4(pid, &status, 0, &usage) != pid) die("wait4");
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives this in KiB; the table divides by 1024 for MiB.
  r.peakKib = usage.ru_maxrss;
  r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // A failed step has no meaningful time, so the bench ends here. The status printed is the raw
  // one from wait4: exit code 127 appears as 32512 (127 * 256).
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const std::string& a : argv) command += " " + a;
    die("failed (status " + std::to_string(status) + "):" + command + " (output in " + out + ")");
  }
  return r;
}

// runs must not be empty. The wall time is that of the middle run, the upper middle for an even
// number: of 1.0, 1.2, 1.5 and 3.0 s it takes 1.5. Peak memory is the highest of all runs, and CPU
// time has a median of its own, so the three figures may come from different runs.
Run summary(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run r = runs[runs.size() / 2];
  std::vector<double> cpu;
  for (const Run& x : runs) {
    r.peakKib = std::max(r.peakKib, x.peakKib);
    cpu.push_back(x.cpuSeconds);
  }
  std::sort(cpu.begin(), cpu.end());
  r.cpuSeconds = cpu[cpu.size() / 2];
  return r;
}

// The lines of a dump without its "record N" lines.
std::vector<std::string> dumpBody(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // The two sides may number records differently, so those lines are dropped. Field lines begin
  // with two spaces, so a value containing "record " is not mistaken for one.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("record ", 0) != 0) lines.push_back(std::move(line));
  return lines;
}

// Asks Linux for the path of the running binary, since argv[0] may be a bare name that execv would
// not look up in PATH.
std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The build must define KALVO_DATA_BINARY as the tool's path; --tool overrides it.
std::string toolBinary = KALVO_DATA_BINARY;
// At least 1, which main enforces, because summary needs a run to pick.
int runs = 1;

// Import has to come first: the dumps and checks work on the files the last import left. The input
// is generated once and shared by both sides.
void runCount(const std::string& dir, int count, bool keep) {
  namespace fs = std::filesystem;
  const std::string toolDir = dir + "/tool", db = dir + "/sqlite.db", input = dir + "/questions.gift";
  fs::remove_all(toolDir);
  fs::create_directories(toolDir);
  fs::remove(db);
  // A journal left by an interrupted run belongs to the old database and must not lie beside a new
  // one.
  fs::remove(db + "-journal");
  {
    // The block closes the file, and so flushes it, before the first child reads it, and frees the
    // text, which can be large.
    const std::string text = giftText(count);
    std::ofstream f(input, std::ios::binary);
    f << text;
    if (!f) die("cannot write " + input);
  }
  const std::string tool = toolBinary, self = selfPath();
  const char* steps[] = {"import", "dump", "check"};
  // Each step `runs` times, the two sides taking turns; the median time and
  // the highest peak memory of the runs.
  std::vector<Run> tr[3], sr[3];
  for (int r = 0; r < runs; ++r) {
    // Each import starts from nothing. The SQLite side creates its table only if it is absent, so
    // a second import into the same file would double the rows.
    fs::remove_all(toolDir);
    fs::create_directories(toolDir);
    fs::remove(db);
    tr[0].push_back(runChild({tool, "-C", toolDir, "import", "probel", input}, dir + "/tool.import.txt"));
    sr[0].push_back(runChild({self, "--sqlite-child", "import", db, input}, dir + "/sqlite.import.txt"));
  }
  // Each dump truncates the file of the one before, so the comparison below sees the last dump of
  // each side.
  for (int r = 0; r < runs; ++r) {
    tr[1].push_back(
        runChild({tool, "-C", toolDir, "dump", "probel", "--order", "PRO:NUMGR_KEY"}, dir + "/tool.dump.txt"));
    sr[1].push_back(runChild({self, "--sqlite-child", "dump", db}, dir + "/sqlite.dump.txt"));
  }
  for (int r = 0; r < runs; ++r) {
    tr[2].push_back(runChild({tool, "-C", toolDir, "check", "probel"}, dir + "/tool.check.txt"));
    sr[2].push_back(runChild({self, "--sqlite-child", "check", db}, dir + "/sqlite.check.txt"));
  }
  Run t[3], s[3];
  for (int i = 0; i < 3; ++i) {
    t[i] = summary(tr[i]);
    s[i] = summary(sr[i]);
  }

  const auto toolBody = dumpBody(dir + "/tool.dump.txt"), sqliteBody = dumpBody(dir + "/sqlite.dump.txt");
  // 13 lines per question are left without the record line, 130000 for 10000 questions. The size
  // test also catches two dumps that agree but are both empty or short.
  const bool same = toolBody == sqliteBody && toolBody.size() == static_cast<size_t>(count) * 13;

  std::printf("\n%d gap-fill questions, input %.1f MiB (.gift), directory %s, tool %s\n", count,
              static_cast<double>(fs::file_size(input)) / (1 << 20), dir.c_str(), tool.c_str());
  if (runs > 1) std::printf("median of %d runs, highest peak memory\n", runs);
  std::printf("%-8s %10s %10s %12s %10s %12s %10s %10s\n", "step", "tool s", "SQLite s", "tool/SQLite", "tool MiB",
              "SQLite MiB", "tool CPU", "SQLite CPU");
  for (int i = 0; i < 3; ++i)
    std::printf("%-8s %10.3f %10.3f %12.2f %10.1f %12.1f %10.3f %10.3f\n", steps[i], t[i].seconds, s[i].seconds,
                t[i].seconds / s[i].seconds, t[i].peakKib / 1024.0, s[i].peakKib / 1024.0, t[i].cpuSeconds,
                s[i].cpuSeconds);
  std::printf("files: PROBEL.TPS %.1f MiB, sqlite.db %.1f MiB; dumps %s\n",
              static_cast<double>(fs::file_size(toolDir + "/PROBEL.TPS")) / (1 << 20),
              static_cast<double>(fs::file_size(db)) / (1 << 20),
              same ? "the same (record numbers aside)" : "DIFFER (compare tool.dump.txt and sqlite.dump.txt)");
  std::fflush(stdout);
  // Removes by name just what this run wrote and leaves dir itself, which may be a folder the user
  // chose with --dir.
  if (!keep) {
    fs::remove_all(toolDir);
    fs::remove(db);
    for (const char* f : {"/questions.gift", "/tool.import.txt", "/sqlite.import.txt", "/tool.dump.txt",
                          "/sqlite.dump.txt", "/tool.check.txt", "/sqlite.check.txt"})
      fs::remove(dir + f);
  }
  // Ends the whole program, so any counts that remain are not run.
  if (!same) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Must be tested before the normal options: this is how runChild starts this program again as
  // the SQLite side. An import without both of its paths falls through to die.
  if (argc >= 4 && std::strcmp(argv[1], "--sqlite-child") == 0) {
    const std::string step = argv[2];
    if (step == "import" && argc == 5) return sqliteImport(argv[3], argv[4]);
    if (step == "dump") return sqliteDump(argv[3]);
    if (step == "check") return sqliteCheck(argv[3]);
    die("unknown child step");
  }
  std::vector<int> counts;
  std::string dir = std::filesystem::temp_directory_path() / "kalvo_data_bench";
  bool keep = false;
  // An option that takes a value uses ++i to step over it. As the last argument, without a value,
  // it is ignored, and so are unknown arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--count") == 0) counts.push_back(std::atoi(argv[++i]));
    if (i + 1 < argc && std::strcmp(argv[i], "--dir") == 0) dir = argv[++i];
    if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
    // Made absolute because execv does not search PATH; the full path also shows in the heading
    // which build was measured.
    if (i + 1 < argc && std::strcmp(argv[i], "--tool") == 0) toolBinary = std::filesystem::absolute(argv[++i]);
  }
  if (counts.empty()) counts = {10000, 100000};
  std::filesystem::create_directories(dir);
  dir = std::filesystem::absolute(dir).string();
  // The counts run in the order given and share one folder, which runCount clears of old data each
  // time.
  for (int count : counts) runCount(dir, count, keep);
  return 0;
}
