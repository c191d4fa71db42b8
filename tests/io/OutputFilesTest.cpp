// Output files: whole under their final name or not there, written through links, from many
// threads at once, and no temporary left behind by a failure or a terminating signal.
#include "io/OutputFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "settings/Fatal.h"

namespace {

// A fresh folder, removed with its entries (one level of subfolders) when the object goes.
class Folder {
 public:
  Folder() {
    std::string pattern = TestFiles::Path("outputs-XXXXXX");
    if (!mkdtemp(&pattern[0])) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  ~Folder() { Remove(path_); }
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  std::set<std::string> Entries(const std::string &sub = "") const {
    std::set<std::string> names;
    if (DIR *dir = opendir(sub.empty() ? path_.c_str() : File(sub).c_str())) {
      while (dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.insert(entry->d_name);
      closedir(dir);
    }
    return names;
  }

 private:
  static void Remove(const std::string &path) {
    if (DIR *dir = opendir(path.c_str())) {
      while (dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) {
          const std::string name = path + "/" + entry->d_name;
          struct stat status;
          if (lstat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) Remove(name);
          else unlink(name.c_str());
        }
      closedir(dir);
    }
    rmdir(path.c_str());
  }
  std::string path_;
};

bool WriteWhole(const std::string &path, const std::string &bytes) {
  FILE *stream = OpenOutputFile(path.c_str());
  if (!stream) return false;
  std::fputs(bytes.c_str(), stream);
  return CloseOutputFile(stream) == 0;
}

TEST(OutputFiles, LinksAreFollowedFromTheLinksFolder) {
  Folder folder;
  ASSERT_EQ(mkdir(folder.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("x", folder.File("sub/relative").c_str()), 0);
  ASSERT_EQ(symlink("../up", folder.File("sub/parent").c_str()), 0);
  ASSERT_EQ(symlink(folder.File("y").c_str(), folder.File("absolute").c_str()), 0);
  ASSERT_EQ(symlink("c2", folder.File("c1").c_str()), 0);
  ASSERT_EQ(symlink("sub/relative", folder.File("c2").c_str()), 0);
  ASSERT_EQ(symlink("loop", folder.File("loop").c_str()), 0);
  struct Case {
    std::string path, resolved;
    int error;  // errno when it cannot be resolved
  } cases[] = {
      {folder.File("plain"), folder.File("plain"), 0},
      {folder.File("none/f"), folder.File("none/f"), 0},
      {folder.File("sub/relative"), folder.File("sub/x"), 0},
      {folder.File("sub/parent"), folder.File("sub/../up"), 0},
      {folder.File("absolute"), folder.File("y"), 0},
      {folder.File("c1"), folder.File("sub/x"), 0},
      {folder.File("loop"), "", ELOOP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string resolved;
    errno = 0;
    EXPECT_EQ(ResolveOutputPath(c.path, &resolved), c.error == 0);
    if (c.error) {
      EXPECT_EQ(errno, c.error);
    } else {
      EXPECT_EQ(resolved, c.resolved);
    }
  }
}

TEST(OutputFiles, FinalNameHoldsTheOldFileUntilTheNewOneIsWhole) {
  Folder folder;
  const std::string path = folder.File("f.ply");
  TestFiles::Write(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  FILE *stream = OpenOutputFile(path.c_str());
  ASSERT_NE(stream, nullptr);
  std::fputs("new", stream);
  std::fflush(stream);
  EXPECT_EQ(TestFiles::Read(path), "old");
  const std::set<std::string> during = folder.Entries();
  ASSERT_EQ(during.size(), 2u);
  const std::string temporary = *during.rbegin();
  EXPECT_EQ(temporary.compare(0, 10, "f.ply.tmp."), 0) << temporary;
  EXPECT_EQ(TestFiles::Read(folder.File(temporary)), "new");
  EXPECT_EQ(CloseOutputFile(stream), 0);
  EXPECT_EQ(TestFiles::Read(path), "new");
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"f.ply"});
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);  // the file replaced keeps its permissions

  // A writer that fails leaves the old file as it was and no temporary.
  stream = OpenOutputFile(path.c_str());
  ASSERT_NE(stream, nullptr);
  std::fputs("cut", stream);
  DiscardOutputFile(stream);
  EXPECT_EQ(TestFiles::Read(path), "new");
  EXPECT_EQ(folder.Entries(), std::set<std::string>{"f.ply"});
}

TEST(OutputFiles, WritesGoThroughLinksAndKeepThem) {
  Folder folder;
  ASSERT_EQ(symlink("target.ply", folder.File("link.ply").c_str()), 0);
  ASSERT_TRUE(WriteWhole(folder.File("link.ply"), "data"));
  EXPECT_EQ(folder.Entries(), (std::set<std::string>{"link.ply", "target.ply"}));
  struct stat status;
  ASSERT_EQ(lstat(folder.File("link.ply").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(TestFiles::Read(folder.File("target.ply")), "data");

  // A device is written as it is.
  EXPECT_TRUE(WriteWhole("/dev/null", "data"));
}

TEST(OutputFiles, FailuresGiveTheirReason) {
  Folder folder;
  errno = 0;
  EXPECT_EQ(OpenOutputFile(folder.File("none/f").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(mkdir(folder.File("d").c_str(), 0755), 0);
  EXPECT_EQ(OpenOutputFile(folder.File("d").c_str()), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_STREQ(ErrorText(ENOENT).c_str(), "No such file or directory");

  if (access("/dev/full", W_OK) == 0) {
    FILE *stream = OpenOutputFile("/dev/full");
    ASSERT_NE(stream, nullptr);
    std::fputs("data", stream);
    EXPECT_EQ(CloseOutputFile(stream), ENOSPC);
  }
}

// A final name as long as the file system takes is written: its temporary, named relative to
// the folder, cuts the final name short to fit. A longer final name is refused before any data
// is written.
TEST(OutputFiles, TheTemporaryFitsWhereverTheFinalNameFits) {
  Folder folder;
  const size_t limit = NameLimit(folder.File(""));
  ASSERT_GE(limit, 32u);
  const std::string longest(limit, 'n');
  FILE *stream = OpenOutputFile(folder.File(longest).c_str());
  ASSERT_NE(stream, nullptr) << ErrorText(errno).c_str();
  std::fputs("data", stream);
  std::fflush(stream);
  const std::set<std::string> during = folder.Entries();
  ASSERT_EQ(during.size(), 1u);
  const std::string temporary = *during.begin();
  EXPECT_LE(temporary.size(), limit);
  EXPECT_EQ(temporary.compare(0, limit - 32, longest, 0, limit - 32), 0) << temporary;
  EXPECT_NE(temporary.find(".tmp."), std::string::npos) << temporary;
  EXPECT_EQ(CloseOutputFile(stream), 0);
  EXPECT_EQ(folder.Entries(), std::set<std::string>{longest});
  EXPECT_EQ(TestFiles::Read(folder.File(longest)), "data");

  errno = 0;
  EXPECT_EQ(OpenOutputFile(folder.File(longest + "n").c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(folder.Entries(), std::set<std::string>{longest});
}

// Key-frames are written from several threads at once: every file whole, no name shared.
TEST(OutputFiles, ManyThreadsWriteWholeFiles) {
  Folder folder;
  const int threads = 8, files = 40;
  std::vector<std::thread> workers;
  std::vector<int> failures(threads, 0);
  for (int t = 0; t < threads; t++)
    workers.emplace_back([&, t] {
      for (int i = 0; i < files; i++) {
        const std::string name = "f." + std::to_string(t) + "." + std::to_string(i);
        if (!WriteWhole(folder.File(name), std::string(1000 + i, char('a' + t)))) failures[t]++;
      }
    });
  for (std::thread &worker : workers) worker.join();
  std::set<std::string> expected;
  for (int t = 0; t < threads; t++) {
    EXPECT_EQ(failures[t], 0);
    for (int i = 0; i < files; i++) {
      const std::string name = "f." + std::to_string(t) + "." + std::to_string(i);
      expected.insert(name);
      EXPECT_EQ(TestFiles::Read(folder.File(name)), std::string(1000 + i, char('a' + t))) << name;
    }
  }
  EXPECT_EQ(folder.Entries(), expected);
}

// The signals that end a process by default and come from outside it: a terminal closed,
// interrupted or quit, a reader gone, an alarm, a kill, the users' signals, limits of CPU time and
// file size, a real-time signal.
std::vector<int> TerminatingSignals() {
  return {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGRTMIN};
}

// The death tests fork without running the test again ("fast"), so that the child writes into
// the parent's folder; no other thread runs at that point.
TEST(OutputFilesDeathTest, TerminatingSignalRemovesTheTemporaries) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int signal : TerminatingSignals()) {
    SCOPED_TRACE(signal);
    Folder folder;
    TestFiles::Write(folder.File("old.png"), "old");
    EXPECT_EXIT(
        {
          rlimit noCore;
          noCore.rlim_cur = noCore.rlim_max = 0;
          setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT, SIGXCPU and SIGXFSZ dump core by default
          InstallOutputCleanup();
          for (const char *name : {"a.png", "b.png", "old.png"}) {
            FILE *stream = OpenOutputFile(folder.File(name).c_str());
            if (!stream) std::_Exit(2);
            std::fputs("part", stream);
            std::fflush(stream);
          }
          raise(signal);
          std::_Exit(3);
        },
        testing::KilledBySignal(signal), "");
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"old.png"});
    EXPECT_EQ(TestFiles::Read(folder.File("old.png")), "old");
  }
}

// While the handler removes the temporaries every other terminating signal waits: each handler
// blocks them all. A signal that the process ignores stays ignored.
TEST(OutputFilesDeathTest, HandlersBlockTheOtherSignalsAndIgnoredSignalsStayIgnored) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        InstallOutputCleanup();
        struct sigaction action {};
        if (sigaction(SIGHUP, nullptr, &action) != 0 || action.sa_handler != SIG_IGN) std::_Exit(2);
        for (int signal : TerminatingSignals()) {
          if (signal == SIGHUP) continue;
          if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_DFL) std::_Exit(3);
          for (int other : TerminatingSignals())
            if (other != SIGHUP && sigismember(&action.sa_mask, other) != 1) std::_Exit(4);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A fatal error while outputs are half written (from a worker thread, as a key-frame loop
// would) removes them as a signal does, with the error's status.
TEST(OutputFilesDeathTest, FatalErrorRemovesTheTemporaries) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Folder folder;
  EXPECT_EXIT(
      {
        InstallOutputCleanup();
        FILE *stream = OpenOutputFile(folder.File("a.png").c_str());
        if (!stream) std::_Exit(2);
        std::fputs("part", stream);
        std::fflush(stream);
        std::thread([] { Fatal("[ERROR] stop\n"); }).join();
      },
      testing::ExitedWithCode(1), "\\[ERROR\\] stop");
  EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
