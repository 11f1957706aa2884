#include "cli/state_lock.h"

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
    char pid[32] = {};
    ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
    ::close(fd);
    if (why != EWOULDBLOCK) {
      *error = fmt::format("{}: cannot be locked: {}", path, std::strerror(why));
      return nullptr;
    }
    std::string holder = n > 0 ? std::string(pid, static_cast<size_t>(n)) : std::string();
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    *error = fmt::format("{} is in use by another platsmm{}; nothing changed (try again when it has finished)", dir,
                         holder.empty() ? "" : " (process " + holder + ")");
    return nullptr;
  }
  std::string me = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, me.data(), me.size(), 0);
  return std::unique_ptr<StateLock>(new StateLock(fd));
}

StateLock::~StateLock() { ::close(fd_); }

}  // namespace cli
