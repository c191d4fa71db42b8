#pragma once
// Output files that are whole or absent. Every writer opens its file here: the data goes to a
// temporary file beside the final one, "<final>.tmp.<pid>.<n>" (the final name cut short where
// the whole would pass the file system's name limit), which is renamed onto the final name once
// it is complete and closed, so that a final name only ever holds a whole file and an old file of
// that name stays as it was until then. The temporary is named relative to its folder, held
// open, so it fits wherever the final name fits. An existing file that the user may not write is
// refused, as a write into it would be, although the rename would not ask. The temporaries are
// listed in a table of fixed capacity that the handler of every terminating signal empties (each
// one removed) before the process ends by that signal.
//
// Links: a final name that is a symbolic link is written through it, as a plain write would be:
// the file the link (or chain of links) names is the one replaced, and the link stays. A final
// name that is an existing device, FIFO or socket (such as /dev/null) is opened and written
// directly, with no temporary.
//
// Thread-safe: key-frames are written from several threads at once. A temporary name ends in
// its counter's digits, so it never equals a final name (those end in an extension).

#include <cstddef>
#include <cstdio>
#include <string>

// === Set-up

// Installs the handlers that remove the temporaries on every signal that ends the process by
// default and can be caught (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
// SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the real-time
// signals), but the faults of the program itself; the process then ends by that signal. The
// handled signals are blocked while a handler runs. A signal that the process ignores stays
// ignored, and one that already has a handler keeps it. A fatal error removes the temporaries
// too before the process ends. Called once, at the start of main.
void InstallOutputCleanup();

// === Paths

// The file that a write to `path` ends in: the last component's symbolic links followed (a
// relative target read from the link's folder), at most 40 of them. False with errno ELOOP
// after that many, or with readlink's errno.
bool ResolveOutputPath(const std::string &path, std::string *resolved);

// The longest file name (one path component, in bytes) that the file system of the folder
// takes; NAME_MAX when the system does not tell.
size_t NameLimit(const std::string &folder);

// The folder part of a path ("." when it has none, "/" for a file at the root) and its last
// component.
void SplitPath(const std::string &path, std::string *folder, std::string *last);

// === Writing

// Opens a stream ("wb") that will become the file `path` when CloseOutputFile succeeds. Null
// with errno set when it cannot be opened: among others EACCES for an existing file that the
// user may not write, ENAMETOOLONG for a final name past the file system's limit.
FILE *OpenOutputFile(const char *path);

// Closes a stream, and for a stream of OpenOutputFile puts its file under its final name.
// Returns 0 when the whole file is there, else the reason as an errno value (the stream
// reported an error, the data could not be written out or the rename failed); then the
// temporary is removed and the final name left as it was. Any other stream is just closed.
int CloseOutputFile(FILE *stream);

// Closes a stream of OpenOutputFile and removes its temporary, leaving the final name as it
// was: the writer failed. Any other stream is just closed.
void DiscardOutputFile(FILE *stream);

// === Reasons

// The system's text for an errno value, held in the object (no shared buffer).
class ErrorText {
 public:
  explicit ErrorText(int code);
  const char *c_str() const { return text_; }

 private:
  char text_[256];
};
