// Redirects a standard stream's file descriptor to a file, to read what
// the code under test wrote there.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/process.h"

namespace vendrel::testsupport {

// Sends fd (1 or 2) to a file until Restore, then gives what was written.
class CapturedFd {
 public:
  explicit CapturedFd(int fd) : fd_(fd) {
    path_ = MakeTempDir("captured_fd") + "/captured";
    std::fflush(nullptr);
    saved_ = dup(fd_);
    int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd_);
    close(file);
  }
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;

  std::string Restore() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  int fd_;
  int saved_;
  std::string path_;
};

}  // namespace vendrel::testsupport
