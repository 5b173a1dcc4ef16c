/*
 * Turns operating-system error numbers into engine codes, and engine codes into text for the user.
 * A number either takes the engine code of the same meaning or is shifted up by kSystemErrorBase,
 * so both kinds share one int without colliding. The text functions test for that shift first, and
 * describeError puts the number behind whatever errorText returns.
 */
#include "tablefile/error.h"

#include <cerrno>
#include <cstring>

namespace kalvo::tablefile {

Error fromSystemError(int errnum) {
  switch (errnum) {
    case 0: return Error::kOk;
    case ENOENT: return Error::kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return Error::kAccessDenied;
    case ENOMEM: return Error::kInsufficientMemory;
    case ENAMETOOLONG: return Error::kInvalidFilename;
    default: break;
  }
  // Shifting such a value would break the mapping: -1 would land on 0xFFFF, which isSystemError
  // denies, and a large one could overflow the int. EIO stands in, so the result still reads as a
  // system error.
  if (errnum < 0 || errnum >= kSystemErrorBase) return static_cast<Error>(kSystemErrorBase + EIO);
  // For example ENOSPC, 28 on Linux, becomes 65564, and systemErrno gives 28 back.
  return static_cast<Error>(kSystemErrorBase + errnum);
}

std::string describeError(Error e) {
  if (isSystemError(e)) return errorText(e) + " (system error " + std::to_string(systemErrno(e)) + ")";
  return errorText(e) + " (" + std::to_string(code(e)) + ")";
}

std::string errorText(Error e) {
  if (isSystemError(e)) {
    const int n = systemErrno(e);
    // These two are platform result numbers and not errno values, so strerror_r has no text for
    // them.
    if (n == 1000) return "Locked by another process";
    if (n == 1001) return "Injected fault";
    char buffer[256];
    // The GNU form returns the text (not always in buffer).
    return ::strerror_r(n, buffer, sizeof buffer);
  }
  switch (e) {
    case Error::kOk: return "";
    case Error::kFileNotFound: return "File Not Found";
    case Error::kAccessDenied: return "Access Denied";
    case Error::kInsufficientMemory: return "Insufficient Memory";
    case Error::kFileAlreadyLocked: return "File Is Already Locked";
    case Error::kRecordNotAvailable: return "Record Not Available";
    case Error::kRecordNotFound: return "Record Not Found";
    case Error::kInvalidDataFile: return "Invalid Data File";
    case Error::kFileNotOpen: return "File Not Open";
    case Error::kDuplicateKey: return "Creates Duplicate Key";
    case Error::kRecordHeld: return "Record Is Already Held";
    case Error::kInvalidFilename: return "Invalid Filename";
    case Error::kInvalidDeclaration: return "Invalid Record Declaration";
    case Error::kUnableToLogTransaction: return "Unable To Log Transaction";
    case Error::kNoCreateAttribute: return "No Create Attribute";
    case Error::kInvalidFieldType: return "Invalid Field Type Descriptor";
    case Error::kInvalidIndexString: return "Invalid Index String";
    case Error::kUnsupportedDataType: return "Unsupported Data Type In File";
    case Error::kUnsupportedFunction: return "Unsupported File Driver Function";
    case Error::kRecordChanged: return "Record Changed By Another Station";
    case Error::kFileSystemError: return "File System Error";
    case Error::kBuildCancelled: return "BUILD Cancelled";
    case Error::kCommitOutcomeUnknown: return "Change May Have Been Stored";
    default: break;
  }
  // Codes without a case above end here: kInvalidKey reads "Error 46".
  return "Error " + std::to_string(code(e));
}

}  // namespace kalvo::tablefile
