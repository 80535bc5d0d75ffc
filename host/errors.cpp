/*
 * Turns an errno value and the step that failed into a RunError with a label, a full path and a
 * reason. The path overload builds the detail through fileDetail and resolvedPath and passes it to
 * the detail overload, where the code is chosen. That choice looks at StartProgram first, then at
 * the errno, and at the step again for values without a case of their own.
 */
#include "host/errors.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace yarnspin {

std::string resolvedPath(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  char buffer[4096];
  // If the working directory cannot be determined, the path is reported as it was given, so
  // describing one error does not raise another.
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string(path);
  std::string full = buffer;
  // Only the root directory already ends in a slash.
  if (!full.ends_with('/')) full.push_back('/');
  while (path.starts_with("./")) path.remove_prefix(2);
  return full.append(path);
}

ErrorDetail fileDetail(std::string_view path) {
  std::string full = resolvedPath(path);
  std::string::size_type slash = full.rfind('/');
  // "/srv/bbs/story.dat" gives the label "story.dat". A path left relative may have no slash, and
  // then all of it is the label.
  return {full.substr(slash == std::string::npos ? 0 : slash + 1), full, {}};
}

RunError errorFromErrno(int err, IoStep step, std::string_view path) {
  return errorFromErrno(err, step, fileDetail(path));
}

RunError errorFromErrno(int err, IoStep step, ErrorDetail about) {
  if (about.reason.empty()) about.reason = std::generic_category().message(err);
  // Moves the detail into the error, so it may be called only once; each use is in a return
  // statement.
  auto fail = [&about](ErrorCode code) { return RunError(code, std::move(about)); };
  if (step == IoStep::StartProgram) {
    // Only a lack of memory is told apart from every other reason a start fails.
    return fail(err == ENOMEM ? ErrorCode::OutOfMemory : ErrorCode::IllegalFunctionCall);
  }
  switch (err) {
    case ENOENT:
      // A missing name means a missing file only when the file had to exist. An open that creates
      // its file can meet ENOENT only through the path leading to it.
      return fail(step == IoStep::OpenForReading ? ErrorCode::FileNotFound
                  : step == IoStep::Device       ? ErrorCode::DeviceUnavailable
                                                 : ErrorCode::PathNotFound);
    case ENOTDIR:
      return fail(ErrorCode::PathNotFound);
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
  // For example, EISDIR has no case above: it becomes PathFileAccessError when opening and
  // DeviceIoError when writing.
  switch (step) {
    case IoStep::OpenForReading:
    case IoStep::OpenForWriting:
      return fail(ErrorCode::PathFileAccessError);
    default:
      return fail(ErrorCode::DeviceIoError);
  }
}

}  // namespace yarnspin
