// Output files written under a temporary name and renamed into place, the table of open
// temporaries and the signal handler that removes them.
#include "io/OutputFiles.h"

#include "settings/Fatal.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// === The table of temporaries

// Streams of OpenOutputFile open at once; the run writes one file per thread at a time.
constexpr int SlotCount = 1024;
// Symbolic links followed from an output name, as the system's own bound on a path lookup.
constexpr int MaxLinks = 40;

static_assert(ATOMIC_POINTER_LOCK_FREE == 2 && ATOMIC_BOOL_LOCK_FREE == 2 && ATOMIC_INT_LOCK_FREE == 2,
              "the signal handler needs lock-free atomics");

// One open output. The temporary lies in the final file's folder, which the slot holds open,
// and is named relative to it, so that only the folder's path and the names within it have to
// fit the system's limits. `pending` points at `temporary` while the temporary may exist;
// whoever exchanges it for null first (the writer when it is done, or the clean-up) owns the
// text, and the folder stays open until then.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<FILE *> stream{nullptr};
  std::atomic<char *> pending{nullptr};
  std::atomic<int> folder{-1};  // O_PATH descriptor of the final file's folder
  char *temporary = nullptr;    // malloc'd "<final name>.tmp.<pid>.<n>", the final name cut to fit
  char *finalName = nullptr;    // malloc'd last component of the final path
};

Slot slots[SlotCount];
std::atomic<unsigned long> temporaryCount{0};
// Set by the clean-up: no temporary is created from then on.
std::atomic<bool> terminating{false};
// Temporaries being created: counted before `terminating` is read and until the new file is
// listed, so that the clean-up can wait for them and then find every file.
std::atomic<int> creating{0};
// The clean-up: 0 before it, 1 while it runs, 2 once every temporary is removed.
std::atomic<int> removal{0};

// The signals that end the process by default and that a process may catch, the faults of the
// program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS) aside: their
// handlers would run on a state that cannot be trusted. Built once, before any handler is set.
sigset_t handledSignals;

// Pauses for a tenth of a millisecond (async-signal-safe).
void PauseBriefly() {
  const struct timespec pause = {0, 100000};
  nanosleep(&pause, nullptr);
}

// Removes every temporary that may exist; no temporary is created afterwards. Only
// async-signal-safe calls: lock-free atomics, nanosleep and unlinkat. Temporaries still being
// created are waited for, at most a second (the thread that runs this may be one of them,
// before its open: it never gets there). A second caller, on another thread (a signal during a
// fatal error, or two signals at once), waits until the first is done, so that whichever ends
// the process ends it with every temporary gone.
void RemoveTemporaries() {
  int idle = 0;
  if (!removal.compare_exchange_strong(idle, 1)) {
    for (int wait = 0; wait < 20000 && removal.load() != 2; wait++) PauseBriefly();
    return;
  }
  terminating.store(true);
  for (int wait = 0; wait < 10000 && creating.load() != 0; wait++) PauseBriefly();
  for (Slot &slot : slots) {
    char *name = slot.pending.exchange(nullptr);
    if (name) unlinkat(slot.folder.load(), name, 0);
  }
  removal.store(2);
}

// The clean-up of a fatal error: the handled signals are blocked on this thread first, so that
// none of them can interrupt the removal here and end the process half-way.
void RemoveTemporariesOnFatalError() {
  pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);
  RemoveTemporaries();
}

// Removes the temporaries, then ends the process by the signal with its default action. The
// handled signals are blocked while this runs; the signal, raised again once its default is
// back, is unblocked alone, so that it is the one that ends the process (sigaction, raise and
// pthread_sigmask are async-signal-safe).
extern "C" void RemoveTemporariesAndRaise(int signal) {
  RemoveTemporaries();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

Slot *TakeSlot() {
  for (Slot &slot : slots) {
    bool expected = false;
    if (slot.taken.compare_exchange_strong(expected, true)) return &slot;
  }
  return nullptr;
}

Slot *FindSlot(FILE *stream) {
  for (Slot &slot : slots)
    if (slot.stream.load() == stream) return &slot;
  return nullptr;
}

// Frees the temporary's name. When the clean-up has taken it the process is ending: the
// thread waits for that, so that the folder the clean-up removes the file from stays open.
void ForgetTemporary(Slot *slot) {
  if (slot->pending.exchange(nullptr))
    std::free(slot->temporary);
  else if (slot->temporary)
    for (;;) pause();
  slot->temporary = nullptr;
}

void ReleaseSlot(Slot *slot) {
  ForgetTemporary(slot);
  std::free(slot->finalName);
  slot->finalName = nullptr;
  const int folder = slot->folder.exchange(-1);
  if (folder >= 0) close(folder);
  slot->stream.store(nullptr);
  slot->taken.store(false);
}

// A new malloc'd "<final name>.tmp.<pid>.<n>" with the next n of the process, the final name
// cut short where the whole would pass `limit` bytes; or null.
char *NewTemporaryName(const char *finalName, size_t limit) {
  const unsigned long number = temporaryCount.fetch_add(1);
  char suffix[64];
  const int suffixLength = std::snprintf(suffix, sizeof(suffix), ".tmp.%ld.%lu", long(getpid()), number);
  if (suffixLength < 0) return nullptr;
  size_t stem = std::strlen(finalName);
  if (stem + size_t(suffixLength) > limit) stem = limit > size_t(suffixLength) + 1 ? limit - size_t(suffixLength) : 1;
  char *name = static_cast<char *>(std::malloc(stem + size_t(suffixLength) + 1));
  if (!name) return nullptr;
  std::memcpy(name, finalName, stem);
  std::memcpy(name + stem, suffix, size_t(suffixLength) + 1);
  return name;
}

// Creates a new temporary beside the slot's final name, its name at most `limit` bytes, listed
// in the slot before it exists. The descriptor, or -1 with errno set.
int CreateTemporary(Slot *slot, size_t limit) {
  for (int attempt = 0; attempt < 100; attempt++) {
    slot->temporary = NewTemporaryName(slot->finalName, limit);
    if (!slot->temporary) {
      errno = ENOMEM;
      return -1;
    }
    creating.fetch_add(1);
    if (terminating.load()) {
      // The process is ending: wait for that instead of reporting a failure.
      creating.fetch_sub(1);
      for (;;) pause();
    }
    slot->pending.store(slot->temporary);
    const int descriptor =
        openat(slot->folder.load(), slot->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int reason = errno;
    creating.fetch_sub(1);
    if (descriptor >= 0) return descriptor;
    ForgetTemporary(slot);
    errno = reason;
    if (reason != EEXIST) return -1;
  }
  return -1;
}

// Whether a C library routine returned a message in the buffer (XSI form) or its own text (GNU form).
[[maybe_unused]] const char *ChosenText(int result, const char *buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char *ChosenText(const char *result, const char *) { return result; }

}  // namespace

// === Set-up

void InstallOutputCleanup() {
  sigemptyset(&handledSignals);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                     SIGVTALRM, SIGPROF, SIGIO})
    sigaddset(&handledSignals, signal);
#ifdef SIGPWR
  sigaddset(&handledSignals, SIGPWR);
#endif
#ifdef SIGSTKFLT
  sigaddset(&handledSignals, SIGSTKFLT);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++) sigaddset(&handledSignals, signal);
  SetFatalCleanup(RemoveTemporariesOnFatalError);
  for (int signal = 1; signal < NSIG; signal++) {
    if (sigismember(&handledSignals, signal) != 1) continue;
    // A signal that the process ignores stays ignored, and one that has a handler keeps it.
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
      continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndRaise;
    action.sa_mask = handledSignals;
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

// === Paths

void SplitPath(const std::string &path, std::string *folder, std::string *last) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *last = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *last = path.substr(slash + 1);
  }
}

bool ResolveOutputPath(const std::string &path, std::string *resolved) {
  std::string current = path;
  std::vector<char> target;
  for (int links = 0;; links++) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *resolved = current;
      return true;
    }
    if (links == MaxLinks) {
      errno = ELOOP;
      return false;
    }
    target.resize(size_t(status.st_size > 0 ? status.st_size : 255) + 1);
    ssize_t length;
    while ((length = readlink(current.c_str(), target.data(), target.size())) >= ssize_t(target.size()))
      target.resize(2 * target.size());
    if (length < 0) return false;
    if (length == 0) {
      errno = ENOENT;
      return false;
    }
    std::string text(target.data(), size_t(length));
    if (text[0] != '/' && current.find('/') != std::string::npos) {
      std::string folder, last;
      SplitPath(current, &folder, &last);
      text = (folder == "/" ? folder : folder + "/") + text;
    }
    current = text;
  }
}

size_t NameLimit(const std::string &folder) {
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? size_t(limit) : size_t(NAME_MAX);
}

// === Writing

FILE *OpenOutputFile(const char *path) {
  // What the path leads to, as the system follows it (also through links such as /dev/stdout
  // whose text names no path). A device, FIFO or socket is a stream, not a file that could be
  // cut short.
  struct stat status;
  const bool exists = stat(path, &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  if (exists && !S_ISREG(status.st_mode)) return std::fopen(path, "wb");
  // The rename that puts the new file in place does not ask the old file's permission: asked
  // here, as a write into it would be.
  if (exists && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return nullptr;
  std::string folderPath, finalName;
  try {
    std::string finalPath;
    if (!ResolveOutputPath(path, &finalPath)) return nullptr;
    SplitPath(finalPath, &folderPath, &finalName);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
  if (finalName.empty()) {
    errno = ENOENT;
    return nullptr;
  }

  Slot *slot = TakeSlot();
  if (!slot) {
    errno = EMFILE;
    return nullptr;
  }
  int descriptor = -1;
  const int folder = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    const size_t limit = NameLimit(folderPath);
    slot->folder.store(folder);
    slot->finalName = strdup(finalName.c_str());
    if (!slot->finalName)
      errno = ENOMEM;
    else if (finalName.size() > limit)
      errno = ENAMETOOLONG;  // the rename would fail once the file is written
    else
      descriptor = CreateTemporary(slot, limit);
  }
  FILE *stream = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
  if (!stream) {
    const int reason = errno;
    if (descriptor >= 0) {
      close(descriptor);
      unlinkat(folder, slot->temporary, 0);
    }
    ReleaseSlot(slot);
    errno = reason;
    return nullptr;
  }
  // A file replaced keeps its permissions, as a write into it would.
  if (exists) fchmod(descriptor, status.st_mode & 07777);
  slot->stream.store(stream);
  return stream;
}

// The slot lets go of its stream before the stream is closed: another thread may get a new
// stream at the same address as soon as it is.
int CloseOutputFile(FILE *stream) {
  Slot *slot = FindSlot(stream);
  if (slot) slot->stream.store(nullptr);
  int reason = 0;
  if (std::ferror(stream)) reason = errno ? errno : EIO;  // the errno of the failed write, as far as it lasts
  errno = 0;
  if (std::fclose(stream) != 0 && !reason) reason = errno ? errno : EIO;
  if (!slot) return reason;
  if (terminating.load())
    for (;;) pause();  // the temporary is gone or going: the process is ending
  const int folder = slot->folder.load();
  if (!reason && renameat(folder, slot->temporary, folder, slot->finalName) != 0) reason = errno;
  if (reason) unlinkat(folder, slot->temporary, 0);
  ReleaseSlot(slot);
  return reason;
}

void DiscardOutputFile(FILE *stream) {
  const int reason = errno;
  Slot *slot = FindSlot(stream);
  if (slot) slot->stream.store(nullptr);
  std::fclose(stream);
  if (slot) {
    unlinkat(slot->folder.load(), slot->temporary, 0);
    ReleaseSlot(slot);
  }
  errno = reason;
}

// === Reasons

ErrorText::ErrorText(int code) {
  text_[0] = '\0';
  const char *text = ChosenText(strerror_r(code, text_, sizeof(text_)), text_);
  if (!text) std::snprintf(text_, sizeof(text_), "error %d", code);
  else if (text != text_) std::snprintf(text_, sizeof(text_), "%s", text);
}
