#include "platform/program.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>
#include <vector>

namespace nuvra::platform {

const std::string& program_path() {
  static const std::string path = [] {
    char buf[PATH_MAX];
    if (realpath("/proc/self/exe", buf)) return std::string(buf);
    return std::string();
  }();
  return path;
}

void reap_inherited_children() {
  // Each thread of the old image left its children to this one.
  std::vector<pid_t> children;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* t = readdir(tasks)) {
      if (t->d_name[0] == '.') continue;
      std::ifstream in(std::string("/proc/self/task/") + t->d_name + "/children");
      for (long pid; in >> pid;) children.push_back(static_cast<pid_t>(pid));
    }
    closedir(tasks);
  }
  if (children.empty()) return;
  // They end when their connection to the old image closes; waiting for
  // each by its id leaves the children this process starts to their owners.
  std::thread([children] {
    for (pid_t pid : children)
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }).detach();
}

}  // namespace nuvra::platform
