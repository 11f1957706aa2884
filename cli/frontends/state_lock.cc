#include "cli/frontends/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cli {

std::unique_ptr<StateLock> StateLock::Take(const std::string& dir, bool private_dir, std::string* error) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = fmt::format("{}: {}", dir, std::strerror(errno));
      return nullptr;
    }
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(dir).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (::mkdir(dir.c_str(), private_dir ? 0700 : 0755) != 0 && errno != EEXIST) {
      *error = fmt::format("{}: cannot be created: {}", dir, std::strerror(errno));
      return nullptr;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    *error = fmt::format("{}: not a directory", dir);
    return nullptr;
  }
  std::string path = dir + "/lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = fmt::format("{}: cannot be opened: {}", path, std::strerror(errno));
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int why = errno;
    ::close(fd);
    if (why != EWOULDBLOCK) {
      *error = fmt::format("{}: cannot be locked: {}", path, std::strerror(why));
      return nullptr;
    }
    *error = fmt::format("{} is in use by another platsmm; nothing changed (try again when it has finished)", dir);
    return nullptr;
  }
  // The file stays empty: taking the lock changes nothing in the directory.
  return std::unique_ptr<StateLock>(new StateLock(fd));
}

StateLock::~StateLock() { ::close(fd_); }

}  // namespace cli
