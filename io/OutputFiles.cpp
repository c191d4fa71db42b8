// Output files written under a temporary name and renamed into place, the table of open
// temporaries and the signal handler that removes them.
#include "io/OutputFiles.h"

#include "settings/Fatal.h"

#include <fcntl.h>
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

static_assert(ATOMIC_POINTER_LOCK_FREE == 2 && ATOMIC_BOOL_LOCK_FREE == 2,
              "the signal handler needs lock-free atomics");

// One open output. `pending` points at `temporary` while the temporary may exist; whoever
// exchanges it for null first (the writer when it is done, or the signal handler) owns the text.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<FILE *> stream{nullptr};
  std::atomic<char *> pending{nullptr};
  char *temporary = nullptr;  // malloc'd "<final>.tmp.<pid>.<n>"
  char *finalPath = nullptr;  // malloc'd
};

Slot slots[SlotCount];
std::atomic<unsigned long> temporaryCount{0};
// Set by the signal handler: no temporary is created from then on.
std::atomic<bool> terminating{false};
// Temporaries being created: counted before `terminating` is read and until the new file is
// listed, so that the handler can wait for them and then find every file.
std::atomic<int> creating{0};

// Removes every temporary that may exist; no temporary is created afterwards. Only
// async-signal-safe calls: lock-free atomics, nanosleep and unlink. Temporaries still being
// created are waited for, at most a second (the thread that runs this may be one of them,
// before its open: it never gets there). Also the clean-up of a fatal error.
void RemoveTemporaries() {
  terminating.store(true);
  const struct timespec pause = {0, 100000};
  for (int wait = 0; wait < 10000 && creating.load() != 0; wait++) nanosleep(&pause, nullptr);
  for (Slot &slot : slots) {
    char *path = slot.pending.exchange(nullptr);
    if (path) unlink(path);
  }
}

// Removes the temporaries, then ends the process by the signal with its default action
// (sigaction and raise, both async-signal-safe).
extern "C" void RemoveTemporariesAndRaise(int signal) {
  RemoveTemporaries();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);  // delivered when the handler returns and the signal is unblocked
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

// Frees the temporary's name unless the signal handler has taken it.
void ForgetTemporary(Slot *slot) {
  if (slot->pending.exchange(nullptr)) std::free(slot->temporary);
  slot->temporary = nullptr;
}

void ReleaseSlot(Slot *slot) {
  ForgetTemporary(slot);
  std::free(slot->finalPath);
  slot->finalPath = nullptr;
  slot->stream.store(nullptr);
  slot->taken.store(false);
}

// A new malloc'd "<final>.tmp.<pid>.<n>" with the next n of the process, or null.
char *NewTemporaryName(const char *finalPath) {
  const unsigned long number = temporaryCount.fetch_add(1);
  const long pid = long(getpid());
  const int length = std::snprintf(nullptr, 0, "%s.tmp.%ld.%lu", finalPath, pid, number);
  if (length < 0) return nullptr;
  char *name = static_cast<char *>(std::malloc(size_t(length) + 1));
  if (name) std::snprintf(name, size_t(length) + 1, "%s.tmp.%ld.%lu", finalPath, pid, number);
  return name;
}

// Creates a new temporary for the slot's final path, listed in the slot before it exists.
// The descriptor, or -1 with errno set.
int CreateTemporary(Slot *slot) {
  for (int attempt = 0; attempt < 100; attempt++) {
    slot->temporary = NewTemporaryName(slot->finalPath);
    if (!slot->temporary) {
      errno = ENOMEM;
      return -1;
    }
    creating.fetch_add(1);
    if (terminating.load()) {
      // The process is ending by a signal: wait for that instead of reporting a failure.
      creating.fetch_sub(1);
      for (;;) pause();
    }
    slot->pending.store(slot->temporary);
    const int descriptor = open(slot->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
  SetFatalCleanup(RemoveTemporaries);
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndRaise;
    sigemptyset(&action.sa_mask);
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
  std::string finalPath;
  try {
    if (!ResolveOutputPath(path, &finalPath)) return nullptr;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }

  Slot *slot = TakeSlot();
  if (!slot) {
    errno = EMFILE;
    return nullptr;
  }
  slot->finalPath = strdup(finalPath.c_str());
  const int descriptor = slot->finalPath ? CreateTemporary(slot) : (errno = ENOMEM, -1);
  FILE *stream = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
  if (!stream) {
    const int reason = errno;
    if (descriptor >= 0) {
      close(descriptor);
      unlink(slot->temporary);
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
    for (;;) pause();  // the temporary is gone or going: the process ends by a signal
  if (!reason && std::rename(slot->temporary, slot->finalPath) != 0) reason = errno;
  if (reason) unlink(slot->temporary);
  ReleaseSlot(slot);
  return reason;
}

void DiscardOutputFile(FILE *stream) {
  const int reason = errno;
  Slot *slot = FindSlot(stream);
  if (slot) slot->stream.store(nullptr);
  std::fclose(stream);
  if (slot) {
    unlink(slot->temporary);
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
