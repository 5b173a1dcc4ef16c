// The same work on the table-file engine and on SQLite (synchronous=FULL,
// once with the DELETE journal and once with WAL, prepared statements), with
// records shaped like the results file: 1089 bytes, three secondary keys
// (a date, a 20-character group, a 60-character surname).
//
//   1. adds, each committed on its own (--committed of them), against the
//      floor of four flushed 512-byte writes per add measured in the run
//   2. N adds in stream mode (engine) / in one transaction (SQLite)
//   3. N adds in one transaction (both)
//   4. reading all records in the order of each key
//   5. N gets by key (surname)
//   6. the record count (repeated)
// Each system runs in child processes of its own: one for steps 1, 2, 4, 5
// and 6 (its peak resident memory is that of reading the table) and one for
// step 3 (the peak memory of a load in one transaction).
//
// With several counts, the growth of the cost per row of steps 4 and 5
// from one count to the next is then measured once more with the counts
// side by side in one child per system (engine, SQLite DELETE), taking
// turns for --rounds rounds (default 5; 0: not at all).
//
// Usage: engine_vs_sqlite [--count N]... [--committed N] [--repeat R] [--rounds R] [--dir DIR]
//                         [--engine-only] [--side-by-side-only]
// (several --count run one after the other; --committed: the number of adds
// of step 1, by default 1000 or N when smaller; --repeat: each child runs R
// times, one after the other, and each step keeps its fastest run, so that
// a burst of other load on the machine during one run does not decide the
// ratios; --engine-only runs the engine in this process, for a profiler;
// --side-by-side-only runs only the side-by-side growth.)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "results_shaped_table.h"
#include "tablefile/open_table.h"
#include "tablefile/table_decl.h"

namespace {

using kalvo::tablefile::Error;
using kalvo::tablefile::OpenTable;
using kalvo::tablefile::TableDecl;

constexpr int kRecordLength = kalvo::bench::kResultsRecordLength;
constexpr int kSteps = 6;
const char* kStepNames[kSteps] = {"adds, each committed (per add)", "adds, stream / one transaction",
                                  "adds, one transaction", "read all in each key's order",
                                  "gets by key", "record count (x1000)"};

struct Result {
  double seconds[kSteps] = {};
  long rows = 0;         // records seen in step 4 (a check that all were read)
  double floor = 0;      // four flushed writes of 512 bytes, per add of step 1
  long peakKib = 0;      // filled by the parent from the child's rusage
  long loadPeakKib = 0;  // the child of step 3
};

// The n-th record: a date, a group and a surname in Windows-1251, filler.
struct Row {
  int date;  // day | month << 8 | year << 16
  std::string group, surname, rest;
};

Row makeRow(int n) {
  static const char* groups[] = {"\xC8\xC2\xD2-101", "\xC8\xC2\xD2-102", "\xCC\xCE-201",
                                 "\xCC\xCE-202", "\xD4\xC8\xC7-301"};
  Row r;
  r.date = (1 + n % 28) | (1 + n % 12) << 8 | (2000 + n % 20) << 16;
  r.group = groups[n % 5];
  r.group.resize(20, ' ');
  // Surnames in a scrambled order, distinct per record.
  const unsigned k = (static_cast<unsigned>(n) * 2654435761u) % 1000003u;
  r.surname = "\xC8\xE2\xE0\xED\xEE\xE2 " + std::to_string(k) + " \xC8.\xC8.";
  r.surname.resize(60, ' ');
  r.rest.assign(kRecordLength - 84, static_cast<char>(n % 3));
  return r;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void die(const char* what, int code) {
  std::fprintf(stderr, "engine_vs_sqlite: %s failed (%d)\n", what, code);
  std::exit(2);
}

// --- Engine -------------------------------------------------------------------

void fill(char* record, const Row& r) {
  std::memcpy(record, &r.date, 4);
  std::memcpy(record + 4, r.group.data(), 20);
  std::memcpy(record + 24, r.surname.data(), 60);
  std::memcpy(record + 84, r.rest.data(), r.rest.size());
}

// Step 1 adds `committed` records (each a commit of four flushes).
int committed = -1;  // -1: 1000, or count when smaller

int committedCount(int count) { return committed < 0 ? std::min(count, 1000) : committed; }

// The floor of a committed add: four writes of 512 bytes, each flushed, as
// many times as step 1 adds; seconds per add.
double flushFloor(const std::string& dir, int adds) {
  const std::string name = dir + "/floor.bin";
  FILE* f = std::fopen(name.c_str(), "w+b");
  if (!f) die("floor file", errno);
  const int fd = ::fileno(f);
  char block[512] = {};
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < adds; ++n)
    for (int w = 0; w < 4; ++w) {
      block[0] = static_cast<char>(n + w);
      if (::pwrite(fd, block, sizeof block, 512 * w) != static_cast<ssize_t>(sizeof block)) die("floor write", errno);
      if (::fdatasync(fd) != 0) die("floor flush", errno);
    }
  const double s = since(start);
  std::fclose(f);
  std::filesystem::remove(name);
  return adds > 0 ? s / adds : 0;
}

// count adds in one transaction.
void loadInOneTransaction(OpenTable& t, char* record, int count) {
  if (Error e = t.beginTransaction(); e != Error::kOk) die("begin", static_cast<int>(e));
  for (int n = 0; n < count; ++n) {
    fill(record, makeRow(n));
    if (Error e = t.add(); e != Error::kOk) die("add", static_cast<int>(e));
  }
  if (Error e = t.commitTransaction(); e != Error::kOk) die("commit", static_cast<int>(e));
}

// Step 4: every record in each key's order; the rows read.
long readEachKeyOrder(OpenTable& t) {
  long rows = 0;
  for (int key = 0; key < 3; ++key) {
    if (Error e = t.setKeyOrder(key); e != Error::kOk) die("set", static_cast<int>(e));
    while (t.next() == Error::kOk) ++rows;
  }
  return rows;
}

// Step 5: count gets by the surname key, of records in no order.
void getByKey(OpenTable& t, char* record, int count) {
  std::mt19937 rng(7);
  for (int i = 0; i < count; ++i) {
    fill(record, makeRow(static_cast<int>(rng() % count)));
    if (Error e = t.get(2); e != Error::kOk) die("get", static_cast<int>(e));
  }
}

// Step 3 alone: a load in one transaction.
double engineTransactionLoad(const std::string& dir, int count) {
  std::vector<char> record(kRecordLength);
  std::vector<std::string> memos;
  const std::string name = dir + "/engine2";
  std::filesystem::remove(name + ".TPS");
  TableDecl decl = kalvo::bench::resultsShapedDecl(name);
  OpenTable t(decl, record.data(), &memos);
  if (Error e = t.create(); e != Error::kOk) die("create", static_cast<int>(e));
  if (Error e = t.open(0x42); e != Error::kOk) die("open", static_cast<int>(e));
  const auto start = std::chrono::steady_clock::now();
  loadInOneTransaction(t, record.data(), count);
  const double s = since(start);
  (void)t.close();
  std::filesystem::remove(name + ".TPS");
  return s;
}

Result runEngine(const std::string& dir, int count) {
  Result res;
  std::vector<char> record(kRecordLength);
  std::vector<std::string> memos;
  for (int pass = 0; pass < 2; ++pass) {
    const std::string name = dir + "/engine" + std::to_string(pass);
    std::filesystem::remove(name + ".TPS");
    TableDecl decl = kalvo::bench::resultsShapedDecl(name);
    OpenTable t(decl, record.data(), &memos);
    if (Error e = t.create(); e != Error::kOk) die("create", static_cast<int>(e));
    if (Error e = t.open(0x42); e != Error::kOk) die("open", static_cast<int>(e));
    const auto start = std::chrono::steady_clock::now();
    if (pass == 1)
      if (Error e = t.stream(); e != Error::kOk) die("stream", static_cast<int>(e));
    const int adds = pass == 0 ? committedCount(count) : count;
    for (int n = 0; n < adds; ++n) {
      fill(record.data(), makeRow(n));
      if (Error e = t.add(); e != Error::kOk) die("add", static_cast<int>(e));
    }
    if (pass == 1)
      if (Error e = t.flush(); e != Error::kOk) die("flush", static_cast<int>(e));
    res.seconds[pass] = since(start);
    if (pass == 0) {
      if (adds > 0) res.seconds[0] /= adds;
      res.floor = flushFloor(dir, adds);
      (void)t.close();
      continue;
    }
    auto start3 = std::chrono::steady_clock::now();
    res.rows = readEachKeyOrder(t);
    res.seconds[3] = since(start3);
    auto start4 = std::chrono::steady_clock::now();
    getByKey(t, record.data(), count);
    res.seconds[4] = since(start4);
    auto start5 = std::chrono::steady_clock::now();
    uint32_t records = 0;
    for (int i = 0; i < 1000; ++i)
      if (Error e = t.recordCount(&records); e != Error::kOk) die("count", static_cast<int>(e));
    res.seconds[5] = since(start5);
    if (records != static_cast<uint32_t>(count)) die("count value", static_cast<int>(records));
    (void)t.close();
  }
  return res;
}

// --- SQLite ---------------------------------------------------------------------

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, message ? message : "?");
    std::exit(2);
  }
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) die(sql, sqlite3_errcode(db));
  return s;
}

const char* const kInsertSql = "INSERT INTO uchenik(data, gruppa, fam, rest) VALUES(?1, ?2, ?3, ?4)";
const char* const kOrderSql[3] = {
    "SELECT id, data, gruppa, fam, rest FROM uchenik ORDER BY data, id",
    "SELECT id, data, gruppa, fam, rest FROM uchenik ORDER BY gruppa COLLATE NOCASE, id",
    "SELECT id, data, gruppa, fam, rest FROM uchenik ORDER BY fam COLLATE NOCASE, id"};
const char* const kGetSql =
    "SELECT id, data, gruppa, fam, rest FROM uchenik WHERE fam = ?1 COLLATE NOCASE ORDER BY id LIMIT 1";

// A new database at name (an older one and its journal files removed)
// holding the table and an index per key.
sqlite3* createSqlite(const std::string& name, bool wal) {
  std::filesystem::remove(name);
  std::filesystem::remove(name + "-wal");
  std::filesystem::remove(name + "-shm");
  sqlite3* db = nullptr;
  if (sqlite3_open(name.c_str(), &db) != SQLITE_OK) die("sqlite3_open", 0);
  exec(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  exec(db, "PRAGMA synchronous=FULL");
  exec(db,
       "CREATE TABLE uchenik(id INTEGER PRIMARY KEY, data INTEGER, gruppa BLOB, fam BLOB, rest BLOB);"
       "CREATE INDEX data_key ON uchenik(data);"
       "CREATE INDEX gruppa_key ON uchenik(gruppa COLLATE NOCASE);"
       "CREATE INDEX fam_key ON uchenik(fam COLLATE NOCASE);");
  return db;
}

void insertRow(sqlite3* db, sqlite3_stmt* insert, const Row& r) {
  sqlite3_bind_int(insert, 1, r.date);
  sqlite3_bind_text(insert, 2, r.group.data(), 20, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 3, r.surname.data(), 60, SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert, 4, r.rest.data(), static_cast<int>(r.rest.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(insert) != SQLITE_DONE) die("insert", sqlite3_errcode(db));
  sqlite3_reset(insert);
}

// Step 4: each order's statement run to its end (and reset), every row
// copied out as the engine fills its record buffer; the rows read.
long readEachOrder(sqlite3_stmt* const* orders, char* record) {
  long rows = 0;
  for (int k = 0; k < 3; ++k) {
    sqlite3_stmt* s = orders[k];
    while (sqlite3_step(s) == SQLITE_ROW) {
      const int date = sqlite3_column_int(s, 1);
      std::memcpy(record, &date, 4);
      std::memcpy(record + 4, sqlite3_column_blob(s, 2), 20);
      std::memcpy(record + 24, sqlite3_column_blob(s, 3), 60);
      std::memcpy(record + 84, sqlite3_column_blob(s, 4), kRecordLength - 84);
      ++rows;
    }
    sqlite3_reset(s);
  }
  return rows;
}

// Step 5: count gets by surname, of records in no order.
void getBySurname(sqlite3* db, sqlite3_stmt* get, int count, char* record) {
  std::mt19937 rng(7);
  for (int i = 0; i < count; ++i) {
    const Row r = makeRow(static_cast<int>(rng() % count));
    sqlite3_bind_text(get, 1, r.surname.data(), 60, SQLITE_TRANSIENT);
    if (sqlite3_step(get) != SQLITE_ROW) die("get", sqlite3_errcode(db));
    std::memcpy(record + 84, sqlite3_column_blob(get, 4), kRecordLength - 84);
    sqlite3_reset(get);
  }
}

Result runSqlite(const std::string& dir, int count, bool wal, bool loadOnly = false) {
  Result res;
  for (int pass = loadOnly ? 1 : 0; pass < 2; ++pass) {
    const std::string name = dir + "/sqlite" + (wal ? "_wal" : "_delete") + std::to_string(pass) + ".db";
    sqlite3* db = createSqlite(name, wal);
    sqlite3_stmt* insert = prepare(db, kInsertSql);
    const auto start = std::chrono::steady_clock::now();
    if (pass == 1) exec(db, "BEGIN");
    const int adds = pass == 0 ? committedCount(count) : count;
    for (int n = 0; n < adds; ++n) insertRow(db, insert, makeRow(n));
    if (pass == 1) exec(db, "COMMIT");
    res.seconds[pass] = since(start);
    res.seconds[2] = res.seconds[1];  // steps 2 and 3 are the same work here
    sqlite3_finalize(insert);
    if (pass == 0) {
      if (adds > 0) res.seconds[0] /= adds;
      sqlite3_close(db);
      continue;
    }
    if (loadOnly) {
      sqlite3_close(db);
      std::filesystem::remove(name);
      break;
    }
    std::vector<char> record(kRecordLength);
    sqlite3_stmt* orders[3];
    for (int k = 0; k < 3; ++k) orders[k] = prepare(db, kOrderSql[k]);
    auto start3 = std::chrono::steady_clock::now();
    res.rows = readEachOrder(orders, record.data());
    res.seconds[3] = since(start3);
    for (sqlite3_stmt* o : orders) sqlite3_finalize(o);
    sqlite3_stmt* get = prepare(db, kGetSql);
    auto start4 = std::chrono::steady_clock::now();
    getBySurname(db, get, count, record.data());
    res.seconds[4] = since(start4);
    sqlite3_finalize(get);
    sqlite3_stmt* countStmt = prepare(db, "SELECT count(*) FROM uchenik");
    auto start5 = std::chrono::steady_clock::now();
    long records = 0;
    for (int i = 0; i < 1000; ++i) {
      if (sqlite3_step(countStmt) != SQLITE_ROW) die("count", sqlite3_errcode(db));
      records = sqlite3_column_int64(countStmt, 0);
      sqlite3_reset(countStmt);
    }
    res.seconds[5] = since(start5);
    sqlite3_finalize(countStmt);
    if (records != count) die("count value", static_cast<int>(records));
    sqlite3_close(db);
  }
  return res;
}

// Runs run() in a child process and hands back what it returned (a plain
// struct, through a pipe); *peakKib: the child's peak memory from wait4.
template <class T, class Run>
T childResult(Run run, long* peakKib) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe", errno);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const T r = run();
    if (::write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  T r;
  if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) die("child", 0);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("child status", status);
  *peakKib = usage.ru_maxrss;
  return r;
}

// Runs one system in a child process, with its peak memory.
template <class Run>
Result inChild(Run run) {
  long peak = 0;
  Result r = childResult<Result>(run, &peak);
  r.peakKib = peak;
  return r;
}

// Each child run `repeats` times: per step the fastest time, the highest
// peak memory.
int repeats = 1;

template <class Run>
Result fastestInChild(Run run) {
  Result best = inChild(run);
  for (int i = 1; i < repeats; ++i) {
    const Result r = inChild(run);
    for (int s = 0; s < kSteps; ++s) best.seconds[s] = std::min(best.seconds[s], r.seconds[s]);
    best.floor = std::min(best.floor, r.floor);
    best.peakKib = std::max(best.peakKib, r.peakKib);
    best.loadPeakKib = std::max(best.loadPeakKib, r.loadPeakKib);
  }
  return best;
}

// The cost per row read (step 4) and per get (step 5) at one count, of the
// engine and of SQLite (DELETE journal), for the scaling lines printed at
// the end: SQLite's line shows how much of a growth the machine made.
struct PerRow {
  int count = 0;
  double readUs = 0, getUs = 0;
  double sqliteReadUs = 0, sqliteGetUs = 0;
};

PerRow runCount(const std::string& dir, int count, bool engineOnly) {
  std::printf("\nrecords of %d bytes, three keys, %d records (step 1: %d), directory %s%s\n",
              kRecordLength, count, committedCount(count), dir.c_str(),
              repeats > 1 ? (", fastest of " + std::to_string(repeats) + " runs").c_str() : "");
  if (engineOnly) {
    Result r = runEngine(dir, count);
    r.seconds[2] = engineTransactionLoad(dir, count);
    for (int s = 0; s < kSteps; ++s) std::printf("%-34s %10.4f\n", kStepNames[s], r.seconds[s]);
    return {count, 1e6 * r.seconds[3] / std::max(1L, r.rows), 1e6 * r.seconds[4] / count};
  }
  Result engine = fastestInChild([&] { return runEngine(dir, count); });
  Result del = fastestInChild([&] { return runSqlite(dir, count, false); });
  Result wal = fastestInChild([&] { return runSqlite(dir, count, true); });
  // Step 3 in children of their own, for the peak memory of a load.
  const Result engineLoad = fastestInChild([&] {
    Result r;
    r.seconds[2] = engineTransactionLoad(dir, count);
    return r;
  });
  const Result delLoad = fastestInChild([&] { return runSqlite(dir, count, false, true); });
  const Result walLoad = fastestInChild([&] { return runSqlite(dir, count, true, true); });
  engine.seconds[2] = engineLoad.seconds[2];
  del.seconds[2] = delLoad.seconds[2];
  wal.seconds[2] = walLoad.seconds[2];
  std::printf("%-34s %10s %10s %10s %9s %9s\n", "step", "engine s", "DELETE s", "WAL s",
              "eng/DEL", "eng/WAL");
  for (int s = committedCount(count) > 0 ? 0 : 1; s < kSteps; ++s)
    std::printf("%-34s %10.4f %10.4f %10.4f %9.2f %9.2f\n", kStepNames[s], engine.seconds[s],
                del.seconds[s], wal.seconds[s], engine.seconds[s] / del.seconds[s],
                engine.seconds[s] / wal.seconds[s]);
  if (committedCount(count) > 0)
    std::printf("%-34s %10.4f %10s %10s %9.2f\n", "floor: 4 flushed writes (per add)", engine.floor,
                "", "", engine.seconds[0] / engine.floor);
  std::printf("%-34s %10.2f %10.2f %10.2f\n", "read cost per row (us)",
              1e6 * engine.seconds[3] / engine.rows, 1e6 * del.seconds[3] / del.rows,
              1e6 * wal.seconds[3] / wal.rows);
  std::printf("%-34s %10ld %10ld %10ld\n", "rows read in step 4", engine.rows, del.rows, wal.rows);
  std::printf("%-34s %10.1f %10.1f %10.1f\n", "peak memory, reading (MiB)", engine.peakKib / 1024.0,
              del.peakKib / 1024.0, wal.peakKib / 1024.0);
  std::printf("%-34s %10.1f %10.1f %10.1f\n", "peak memory, step 3 load (MiB)",
              engineLoad.peakKib / 1024.0, delLoad.peakKib / 1024.0, walLoad.peakKib / 1024.0);
  std::fflush(stdout);
  return {count, 1e6 * engine.seconds[3] / std::max(1L, engine.rows), 1e6 * engine.seconds[4] / count,
          1e6 * del.seconds[3] / std::max(1L, del.rows), 1e6 * del.seconds[4] / count};
}

// --- The counts side by side ---------------------------------------------------
//
// The machine's speed changes between processes and over minutes, so the
// growth of the cost per row from one count to the next is also measured
// in one child per system that holds a table of each count open at once
// and takes them in turn, round after round: each timed pass follows an
// untimed pass of the same table, so that it starts with its table in the
// processor's caches as a run of its own would. Medians over the rounds,
// and the fastest round of each (as --repeat keeps the fastest run): a
// neighbour's load on the shared caches falls on the larger tables most.
int rounds = 5;

struct Scaling {
  static constexpr int kMaxCounts = 8;
  int counts = 0;
  double readUs[kMaxCounts] = {}, getUs[kMaxCounts] = {};  // medians, per row
  double fastestReadUs[kMaxCounts] = {}, fastestGetUs[kMaxCounts] = {};
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs read(i) and get(i) (each returning seconds for its whole pass) round
// after round over the tables; per-row medians into *out.
template <class Read, class Get>
void takeTurns(const std::vector<int>& counts, Read read, Get get, Scaling* out) {
  const size_t n = std::min<size_t>(counts.size(), Scaling::kMaxCounts);
  std::vector<std::vector<double>> reads(n), gets(n);
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < n; ++i) {
      (void)read(i);
      reads[i].push_back(1e6 * read(i) / (3.0 * counts[i]));
      (void)get(i);
      gets[i].push_back(1e6 * get(i) / counts[i]);
    }
  out->counts = static_cast<int>(n);
  for (size_t i = 0; i < n; ++i) {
    out->readUs[i] = median(reads[i]);
    out->getUs[i] = median(gets[i]);
    out->fastestReadUs[i] = *std::min_element(reads[i].begin(), reads[i].end());
    out->fastestGetUs[i] = *std::min_element(gets[i].begin(), gets[i].end());
  }
}

Scaling engineSideBySide(const std::string& dir, const std::vector<int>& counts) {
  struct Table {
    TableDecl decl;
    std::vector<char> record = std::vector<char>(kRecordLength);
    std::vector<std::string> memos;
    std::unique_ptr<OpenTable> t;
  };
  std::vector<Table> tables(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    const std::string name = dir + "/side" + std::to_string(counts[i]);
    std::filesystem::remove(name + ".TPS");
    tables[i].decl = kalvo::bench::resultsShapedDecl(name);
    tables[i].t = std::make_unique<OpenTable>(tables[i].decl, tables[i].record.data(), &tables[i].memos);
    OpenTable& t = *tables[i].t;
    if (Error e = t.create(); e != Error::kOk) die("create", static_cast<int>(e));
    if (Error e = t.open(0x42); e != Error::kOk) die("open", static_cast<int>(e));
    loadInOneTransaction(t, tables[i].record.data(), counts[i]);
  }
  auto read = [&](size_t i) {
    const auto start = std::chrono::steady_clock::now();
    const long rows = readEachKeyOrder(*tables[i].t);
    const double s = since(start);
    if (rows != 3L * counts[i]) die("rows", static_cast<int>(rows));
    return s;
  };
  auto get = [&](size_t i) {
    const auto start = std::chrono::steady_clock::now();
    getByKey(*tables[i].t, tables[i].record.data(), counts[i]);
    return since(start);
  };
  Scaling out;
  takeTurns(counts, read, get, &out);
  for (size_t i = 0; i < counts.size(); ++i) {
    (void)tables[i].t->close();
    std::filesystem::remove(dir + "/side" + std::to_string(counts[i]) + ".TPS");
  }
  return out;
}

Scaling sqliteSideBySide(const std::string& dir, const std::vector<int>& counts) {
  struct Db {
    sqlite3* db = nullptr;
    sqlite3_stmt* orders[3] = {};
    sqlite3_stmt* get = nullptr;
  };
  std::vector<Db> dbs(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    sqlite3* db = dbs[i].db = createSqlite(dir + "/side" + std::to_string(counts[i]) + ".db", false);
    sqlite3_stmt* insert = prepare(db, kInsertSql);
    exec(db, "BEGIN");
    for (int n = 0; n < counts[i]; ++n) insertRow(db, insert, makeRow(n));
    exec(db, "COMMIT");
    sqlite3_finalize(insert);
    for (int k = 0; k < 3; ++k) dbs[i].orders[k] = prepare(db, kOrderSql[k]);
    dbs[i].get = prepare(db, kGetSql);
  }
  std::vector<char> record(kRecordLength);
  auto read = [&](size_t i) {
    const auto start = std::chrono::steady_clock::now();
    const long rows = readEachOrder(dbs[i].orders, record.data());
    const double s = since(start);
    if (rows != 3L * counts[i]) die("rows", static_cast<int>(rows));
    return s;
  };
  auto get = [&](size_t i) {
    const auto start = std::chrono::steady_clock::now();
    getBySurname(dbs[i].db, dbs[i].get, counts[i], record.data());
    return since(start);
  };
  Scaling out;
  takeTurns(counts, read, get, &out);
  for (size_t i = 0; i < counts.size(); ++i) {
    for (sqlite3_stmt* s : dbs[i].orders) sqlite3_finalize(s);
    sqlite3_finalize(dbs[i].get);
    sqlite3_close(dbs[i].db);
    std::filesystem::remove(dir + "/side" + std::to_string(counts[i]) + ".db");
  }
  return out;
}

// A Scaling from a child process of its own.
template <class Run>
Scaling scalingInChild(Run run) {
  long peak = 0;
  return childResult<Scaling>(run, &peak);
}

// One line of growth per count: "label: read in key order a / b = r, get c / d = q".
void printGrowth(const char* label, const double* read, const double* get, int i) {
  std::printf("%s: read in key order %5.2f us / %5.2f us = %4.2f, get %5.2f us / %5.2f us = %4.2f\n", label,
              read[i], read[i - 1], read[i] / read[i - 1], get[i], get[i - 1], get[i] / get[i - 1]);
}

void printSideBySide(const std::string& dir, const std::vector<int>& counts, bool engineOnly) {
  std::printf("\ncost per row against the count before, the counts side by side in one process"
              " (medians of %d rounds, then the fastest round of each)\n", rounds);
  const Scaling engine = engineOnly ? engineSideBySide(dir, counts)
                                    : scalingInChild([&] { return engineSideBySide(dir, counts); });
  const Scaling lite = engineOnly ? Scaling{} : scalingInChild([&] { return sqliteSideBySide(dir, counts); });
  for (int i = 1; i < engine.counts; ++i) {
    char label[32];
    std::snprintf(label, sizeof label, "%7d vs %7d", counts[i], counts[i - 1]);
    printGrowth(label, engine.readUs, engine.getUs, i);
    printGrowth("          fastest", engine.fastestReadUs, engine.fastestGetUs, i);
    if (!engineOnly) {
      printGrowth("   SQLite (DELETE)", lite.readUs, lite.getUs, i);
      printGrowth("          fastest", lite.fastestReadUs, lite.fastestGetUs, i);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  std::string dir = std::filesystem::temp_directory_path() / "kalvo_bench";
  bool engineOnly = false, sideOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--engine-only") == 0) engineOnly = true;
    if (std::strcmp(argv[i], "--side-by-side-only") == 0) sideOnly = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--count") == 0) counts.push_back(std::atoi(argv[++i]));
    if (i + 1 < argc && std::strcmp(argv[i], "--dir") == 0) dir = argv[++i];
    if (i + 1 < argc && std::strcmp(argv[i], "--committed") == 0) committed = std::atoi(argv[++i]);
    if (i + 1 < argc && std::strcmp(argv[i], "--repeat") == 0) repeats = std::max(1, std::atoi(argv[++i]));
    if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(0, std::atoi(argv[++i]));
  }
  if (counts.empty()) counts = {10000};
  std::filesystem::create_directories(dir);
  std::vector<PerRow> perRow;
  if (!sideOnly)
    for (int count : counts) perRow.push_back(runCount(dir, count, engineOnly));
  // How the cost per row grows with the table: each count against the one
  // before it.
  if (perRow.size() > 1) std::printf("\ncost per row against the count before\n");
  for (size_t i = 1; i < perRow.size(); ++i) {
    const PerRow &a = perRow[i], &b = perRow[i - 1];
    std::printf("%7d vs %7d: read in key order %5.2f us / %5.2f us = %4.2f, get %5.2f us / %5.2f us = %4.2f\n",
                a.count, b.count, a.readUs, b.readUs, a.readUs / b.readUs, a.getUs, b.getUs, a.getUs / b.getUs);
    if (!engineOnly)
      std::printf("   SQLite (DELETE): read in key order %5.2f us / %5.2f us = %4.2f, get %5.2f us / %5.2f us = %4.2f\n",
                  a.sqliteReadUs, b.sqliteReadUs, a.sqliteReadUs / b.sqliteReadUs, a.sqliteGetUs, b.sqliteGetUs,
                  a.sqliteGetUs / b.sqliteGetUs);
  }
  if (counts.size() > 1 && rounds > 0) printSideBySide(dir, counts, engineOnly);
  for (const char* f : {"/engine0.TPS", "/engine1.TPS", "/engine2.TPS"}) std::filesystem::remove(dir + f);
  for (const char* m : {"delete", "wal"})
    for (int p = 0; p < 2; ++p)
      for (const char* ext : {"", "-wal", "-shm"})
        std::filesystem::remove(dir + "/sqlite_" + m + std::to_string(p) + ".db" + ext);
  return 0;
}
