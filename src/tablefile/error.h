// Error codes of the table-file engine, their texts, and the numbers of the
// internal consistency checks.
//
// Invariants:
//  1. Error is an int with the engine's published numbers; 0 is success.
//     Operating-system errors enter only through fromSystemError().
//  2. Every failed internal check is reported as kFileSystemError (90) with
//     the check's number kept beside it (see TableFile::lastCheck and
//     OpenTable::errorCheck); the text is kCorruptionText.
#pragma once

#include <string>

namespace kalvo::tablefile {

enum class [[nodiscard]] Error : int {
  kOk = 0,
  kFileNotFound = 2,
  kAccessDenied = 5,
  kInsufficientMemory = 8,
  kFileAlreadyLocked = 32,
  kRecordNotAvailable = 33,
  kRecordNotFound = 35,
  kInvalidDataFile = 36,
  kFileNotOpen = 37,
  kDuplicateKey = 40,
  kRecordHeld = 43,
  kInvalidFilename = 45,
  kInvalidKey = 46,
  kInvalidDeclaration = 47,
  kUnableToLogTransaction = 48,
  kAlreadyOpen = 52,
  kNoCreateAttribute = 54,
  kInvalidFieldType = 75,
  kInvalidIndexString = 76,
  kUnsupportedDataType = 79,
  kUnsupportedFunction = 80,
  kRecordChanged = 89,
  kFileSystemError = 90,
  kBuildCancelled = 93,
  // The flush that makes a commit durable failed and the header before it
  // could not be made durable again: after a power cut the file may show
  // the change or not. The caller must say so rather than "not stored".
  kCommitOutcomeUnknown = 94,
  // Internal, never returned by an operation: a find of a read that runs
  // again from its start (RecordStore::mayRestartReads()).
  kStateMoved = -1,
};

constexpr bool ok(Error e) { return e == Error::kOk; }
constexpr int code(Error e) { return static_cast<int>(e); }

// An operating-system error without an engine code of the same meaning is
// kept as kSystemErrorBase + its errno value, so that it never reads as one
// of the codes above (EIO is not "Access Denied", ENOSPC not "Error 28").
inline constexpr int kSystemErrorBase = 0x10000;

// The one mapping of an errno value (or a platform result number such as a
// lock conflict or an injected fault, 1000 and up) to an Error:
//   0 -> kOk; ENOENT -> kFileNotFound; EACCES, EPERM, EROFS -> kAccessDenied;
//   ENOMEM -> kInsufficientMemory; ENAMETOOLONG -> kInvalidFilename;
//   every other value -> a system error (isSystemError) that keeps it.
Error fromSystemError(int errnum);
constexpr bool isSystemError(Error e) { return code(e) > kSystemErrorBase; }
// The errno value of a system error (0 for an engine code).
constexpr int systemErrno(Error e) { return isSystemError(e) ? code(e) - kSystemErrorBase : 0; }
// The number to show beside the text: the errno value for a system error,
// else the code.
constexpr int shownCode(Error e) { return isSystemError(e) ? systemErrno(e) : code(e); }

// The text shown for an error code ("File Not Found"); for a system error
// the system's own text ("No space left on device"); for a code without a
// text of its own, "Error <n>".
std::string errorText(Error e);
// "File Not Found (2)"; for a system error "No space left on device (system
// error 28)".
std::string describeError(Error e);

inline constexpr const char* kCorruptionText = "Possible data corruption in file";
inline constexpr const char* kDriverErrorText = "Table File Driver Error";

// Internal consistency checks (the number is reported with error 90).
enum class Check : int {
  kNone = 0,
  kLiteralOverrun = 522,
  kRepeatOverrun = 530,
  kDuplicateInsert = 706,
  kRecordTooLong = 824,
  kSlotOrWriterLock = 1013,
  kTruncateRefresh = 1143,
  kNumbersExhausted = 1173,
  kSplitTooSmall = 1364,
  kPageSizeMismatch = 1477,
  kEntriesOverrun = 1602,
  kEncodedOverEstimate = 1659,
  kPageTooLarge = 1678,
  kPageInNoArea = 1735,
  kMovedPageParent = 1891,
  kMovedPageParent2 = 1894,
  kReadShort = 2172,
  kTooManyControlFiles = 2183,
  kReadLength = 2272,
  kReadFailed = 2277,
  kWriteLength = 2286,
  kLockMixed = 2328,
  kPositionFailed = 2341,
  kUnlockMixed = 2352,
};

}  // namespace kalvo::tablefile
