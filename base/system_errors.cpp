// SPDX-License-Identifier: MIT
#include "base/system_errors.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "base/clock.h"

namespace yarnspin {

// Turns an errno value, and the step it came from, into a RunError with the door's code and the
// system's own words. For a file, fileDetail prepares the label and subject, and errorFromErrno
// adds the reason and the number. The code is chosen in three stages: starting a program is
// settled first, then the errno values that have a case, then a fallback by step for the rest. A
// path without a slash becomes its own label, which account() then shows once.
ErrorDetail fileDetail(std::string_view fullPath) {
  std::string_view::size_type slash = fullPath.rfind('/');
  return {std::string(fullPath.substr(slash == std::string_view::npos ? 0 : slash + 1)),
          std::string(fullPath),
          {}};
}

RunError notRegularFile(std::string_view what, ErrorDetail about) {
  about.reason = std::string(what) + ", not a regular file";
  return RunError(ErrorCode::PathFileAccessError, std::move(about));
}

RunError errorFromErrno(int err, IoStep step, ErrorDetail about) {
  if (about.reason.empty()) about.reason = std::generic_category().message(err);
  about.systemError = err;
  auto fail = [&about](ErrorCode code) { return RunError(code, std::move(about)); };
  if (step == IoStep::StartProgram) {
    // Only a lack of memory is told apart from every other reason a start fails.
    return fail(err == ENOMEM ? ErrorCode::OutOfMemory : ErrorCode::IllegalFunctionCall);
  }
  if (step == IoStep::LineTransfer) return fail(ErrorCode::DeviceIoError);
  if (step == IoStep::ProcessLimit) {
    return fail(err == EPERM ? ErrorCode::PermissionDenied : ErrorCode::IllegalFunctionCall);
  }
  switch (err) {
    case ENOENT:
      return fail(step == IoStep::OpenForReading ? ErrorCode::FileNotFound
                  : step == IoStep::Device       ? ErrorCode::DeviceUnavailable
                                                 : ErrorCode::PathNotFound);
    case ENOTDIR:
      // A device that is not there, or a name that is no device at all.
      return fail(step == IoStep::Device ? ErrorCode::DeviceUnavailable : ErrorCode::PathNotFound);
    case ENOTTY:
      if (step == IoStep::Device) return fail(ErrorCode::DeviceUnavailable);
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      return fail(ErrorCode::PermissionDenied);
    case EMFILE:
    case ENFILE:
      return fail(ErrorCode::TooManyFiles);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return fail(ErrorCode::DiskFull);
    case ENOMEM:
      return fail(ErrorCode::OutOfMemory);
    case ENXIO:
    case ENODEV:
      return fail(ErrorCode::DeviceUnavailable);
    case ENAMETOOLONG:
      return fail(ErrorCode::BadFileName);
    case ETIMEDOUT:
      return fail(ErrorCode::DeviceTimeout);
    case ENOMEDIUM:
      return fail(ErrorCode::DiskNotReady);
    case EMEDIUMTYPE:
      return fail(ErrorCode::DiskMediaError);
    case EIO:
      return fail(step == IoStep::Write ? ErrorCode::DeviceFault : ErrorCode::DeviceIoError);
    default:
      break;
  }
  switch (step) {
    case IoStep::OpenForReading:
    case IoStep::OpenForWriting:
      return fail(ErrorCode::PathFileAccessError);
    case IoStep::Connect:
      // A connection refused, a host or network out of reach.
      return fail(ErrorCode::DeviceUnavailable);
    default:
      return fail(ErrorCode::DeviceIoError);
  }
}

bool isSyncNotSupported(int err) {
  // ENOTSUP and EOPNOTSUPP are one value on Linux, two on some systems.
  return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP;
}

RunError lockBusyError(std::string_view fullPath, std::chrono::milliseconds limit) {
  ErrorDetail about = fileDetail(fullPath);
  about.reason = "the lock was busy for " + durationText(limit);
  return RunError(ErrorCode::PermissionDenied, std::move(about));
}

}  // namespace yarnspin
