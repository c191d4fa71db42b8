#include "run/OutputClashes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/ImageFiles.h"
#include "io/OutputFiles.h"
#include "io/Ply.h"
#include "run/KeyFrameNames.h"
#include "settings/CmdLineOptions.h"

namespace {

// === Where a path leads

// An existing file or folder, whatever path leads to it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId &other) const { return device == other.device && inode == other.inode; }
};

struct FileIdHash {
  size_t operator()(const FileId &id) const {
    return std::hash<uint64_t>()(uint64_t(id.device) * 0x9e3779b97f4a7c15ull ^ uint64_t(id.inode));
  }
};

// The existing regular file at the path, if there is one (links followed, as a write follows them).
bool FindRegularFile(const std::string &path, FileId *id) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  *id = {status.st_dev, status.st_ino};
  return true;
}

// Where a path that names no existing regular file leads: the entry `name` of an existing
// folder, or, when there is no such folder, the whole path as written (`name`).
struct Location {
  bool inFolder = false;
  FileId folder;
  std::string name;
  bool operator==(const Location &other) const {
    return inFolder == other.inFolder && (!inFolder || folder == other.folder) && name == other.name;
  }
};

// The path that a write to `path` ends in (a link names its target, whether or not that
// exists yet); the path itself when its links cannot be followed (the write fails then).
std::string WrittenPath(const std::string &path) {
  std::string resolved;
  return ResolveOutputPath(path, &resolved) ? resolved : path;
}

Location LocationOf(const std::string &path) {
  Location location;
  std::string folder, last;
  SplitPath(path, &folder, &last);
  struct stat status;
  if (stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    location.inFolder = true;
    location.folder = {status.st_dev, status.st_ino};
    location.name = last;
  } else
    location.name = path;
  return location;
}

// === The run's files

// A file read, or the field written.
struct NamedFile {
  const char *option;
  std::string path;
  bool input;
  bool regular;       // an existing regular file: `id` identifies it
  FileId id;
  Location location;  // otherwise
};

NamedFile MakeNamedFile(const char *option, const std::string &path, bool input) {
  NamedFile file{option, path, input, false, {}, {}};
  file.regular = FindRegularFile(path, &file.id);
  if (!file.regular) file.location = LocationOf(WrittenPath(path));
  return file;
}

// The key-frames of one kind: "<stem>.<i>.<extension>" for i = 0 ... count - 1. The extension
// holds no '/', so every frame lies in the stem's folder, and a frame's location is the stem's
// with ".<i>.<extension>" appended to the name.
struct KeyFrameSeries {
  const char *option;
  const char *prefix;
  KeyFrameKind kind;
  std::string stem;
  Location location;   // where the stem leads
  std::string folder;  // the stem's folder as written, for reading its entries

  std::string Name(int index, const char *extension) const { return KeyFrameName(prefix, kind, index, extension); }
};

KeyFrameSeries MakeSeries(const char *option, const char *prefix, KeyFrameKind kind) {
  KeyFrameSeries series{option, prefix, kind, KeyFrameStem(prefix, kind), {}, {}};
  std::string last;
  SplitPath(series.stem, &series.folder, &last);
  series.location = LocationOf(series.stem);
  return series;
}

// The frame of the series at a location that holds no existing regular file, or -1.
int FrameAt(const KeyFrameSeries &series, const Location &location, const char *extension, int count) {
  if (location.inFolder != series.location.inFolder ||
      (location.inFolder && !(location.folder == series.location.folder)))
    return -1;
  return KeyFrameIndexOf(location.name, series.location.name, extension, count);
}

// Calls found(index), until it returns false, for the frames of the series that may exist: the
// entries of the stem's folder that have a frame's name, or every frame when the folder exists
// but cannot be listed. Returns false when found did.
template <class Found>
bool ForExistingFrames(const KeyFrameSeries &series, const char *extension, int count, Found found) {
  if (!series.location.inFolder) return true;  // no folder, no file
  DIR *folder = opendir(series.folder.c_str());
  if (!folder) {
    for (int index = 0; index < count; index++)
      if (!found(index)) return false;
    return true;
  }
  bool go = true;
  while (go) {
    const dirent *entry = readdir(folder);
    if (!entry) break;
    const int index = KeyFrameIndexOf(entry->d_name, series.location.name, extension, count);
    if (index >= 0) go = found(index);
  }
  closedir(folder);
  return go;
}

// Why a file could not be written at the path, as an errno value, or 0: its links cannot be
// followed, it is a folder, its folder does not exist, is no folder or cannot be written into,
// its name is longer than the folder's file system takes, or it exists and the user may not
// write it. A device, FIFO or socket is written as it is.
int WriteRefusal(const std::string &path) {
  struct stat status;
  const bool exists = stat(path.c_str(), &status) == 0;
  if (exists) {
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return 0;
  }
  std::string target;
  if (!ResolveOutputPath(path, &target)) return errno;
  std::string folder, last;
  SplitPath(target, &folder, &last);
  if (stat(folder.c_str(), &status) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  if (access(folder.c_str(), W_OK | X_OK) != 0) return errno;
  if (last.size() > NameLimit(folder)) return ENAMETOOLONG;
  if (exists && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// "[ERROR] --<option> cannot be written: <path> (<reason>)".
void ReportUnwritable(const char *option, const std::string &path, int reason) {
  std::fprintf(stderr, "[ERROR] --%s cannot be written: %s (%s)\n", option, path.c_str(), ErrorText(reason).c_str());
}

void ReportClash(const char *writer, const std::string &path, const char *other, const std::string &otherPath) {
  if (path == otherPath)
    std::fprintf(stderr, "[ERROR] --%s would overwrite the file of --%s: %s\n", writer, other, path.c_str());
  else
    std::fprintf(stderr, "[ERROR] --%s would overwrite the file of --%s: %s, the same file as %s\n", writer, other,
                 path.c_str(), otherPath.c_str());
}

}  // namespace

// === Check

bool CheckOutputClashes() {
  const bool textureMode = IsTextureModeRun();

  // Files read, then the field: the order of the lines below is the order of the report.
  std::vector<NamedFile> files;
  for (int k = 0; k < 2; k++) {
    const std::string path = textureMode ? std::string(In.values[k]) : ply_file_path(In.values[k]);
    files.push_back(MakeNamedFile(In.name, path, true));
  }
  if (textureMode && Mesh.isSet) files.push_back(MakeNamedFile(Mesh.name, ply_file_path(Mesh.value), true));
  if (Field.isSet) files.push_back(MakeNamedFile(Field.name, ply_file_path(Field.value), false));

  // Key-frames, in the order each frame writes them.
  const int count = KeyFrames.value;
  const char *extension = textureMode ? TextureKeyFrameExtension() : "ply";
  std::vector<KeyFrameSeries> series;
  // An extension with a '/' is refused before any input is read (CheckKeyFrameExtension), so no
  // key-frame of it is ever written.
  if (count > 0 && !std::strchr(extension, '/')) {
    if (Advected.isSet) {
      series.push_back(MakeSeries(Advected.name, Advected.value, KeyFrameKind::Source));
      series.push_back(MakeSeries(Advected.name, Advected.value, KeyFrameKind::Target));
    }
    if (Out.isSet) series.push_back(MakeSeries(Out.name, Out.value, KeyFrameKind::Blended));
  }

  // Existing regular files by identity, with the first option and path that lead to each.
  struct Owner {
    const char *option;
    std::string path;
    bool input;
  };
  std::unordered_map<FileId, Owner, FileIdHash> owners;
  // Existing frames that are links to a file not there yet, with where each leads.
  struct LinkedFrame {
    int index;      // the frame
    size_t series;  // its series, in `series`
    std::string name;
    Location location;
  };
  std::vector<LinkedFrame> linkedFrames;
  // Records a file; false after the report when an earlier one is the same file (two inputs may be).
  auto own = [&](const FileId &id, const char *option, const std::string &path, bool input) {
    const auto found = owners.emplace(id, Owner{option, path, input});
    if (found.second || (input && found.first->second.input)) return true;
    ReportClash(option, path, found.first->second.option, found.first->second.path);
    return false;
  };

  for (size_t j = 0; j < files.size(); j++) {
    const NamedFile &file = files[j];
    if (file.regular) {
      if (!own(file.id, file.option, file.path, file.input)) return false;
      continue;
    }
    for (size_t k = 0; k < j; k++)
      if (!file.input && !files[k].regular && files[k].location == file.location) {
        ReportClash(file.option, file.path, files[k].option, files[k].path);
        return false;
      }
  }

  for (size_t j = 0; j < series.size(); j++) {
    const KeyFrameSeries &frames = series[j];
    // A read file or the field named by one of the frames.
    for (const NamedFile &file : files) {
      if (file.regular) continue;  // found below among the existing frames
      const int index = FrameAt(frames, file.location, extension, count);
      if (index >= 0) {
        ReportClash(frames.option, frames.Name(index, extension), file.option, file.path);
        return false;
      }
    }
    // Stems that lead to one place give the same name at every frame; other stems never meet,
    // since a frame number holds no '.'.
    for (size_t k = 0; k < j; k++)
      if (frames.location == series[k].location) {
        ReportClash(frames.option, frames.Name(0, extension), series[k].option, series[k].Name(0, extension));
        return false;
      }
    // Existing frames reached through another path too, and frames that are links to a file
    // that does not exist yet: the write creates that file.
    const bool distinct = ForExistingFrames(frames, extension, count, [&](int index) {
      const std::string name = frames.Name(index, extension);
      FileId id;
      if (FindRegularFile(name, &id)) {
        if (const int reason = WriteRefusal(name)) {
          ReportUnwritable(frames.option, name, reason);
          return false;
        }
        return own(id, frames.option, name, false);
      }
      struct stat status;
      if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
      std::string target;
      if (!ResolveOutputPath(name, &target)) {
        ReportUnwritable(frames.option, name, errno);
        return false;
      }
      if (stat(target.c_str(), &status) == 0) return true;  // a device or folder: no file of the run
      const Location location = LocationOf(target);
      for (const NamedFile &file : files)
        if (!file.regular && file.location == location) {
          ReportClash(frames.option, name, file.option, file.path);
          return false;
        }
      // Two frames that write one file: the later one in the order of writing is named.
      auto reportFrames = [&](int otherIndex, size_t otherSeries, const std::string &otherName) {
        if (std::make_pair(index, j) > std::make_pair(otherIndex, otherSeries))
          ReportClash(frames.option, name, series[otherSeries].option, otherName);
        else
          ReportClash(series[otherSeries].option, otherName, frames.option, name);
        return false;
      };
      for (size_t k = 0; k < series.size(); k++) {
        const int frame = FrameAt(series[k], location, extension, count);
        if (frame >= 0) return reportFrames(frame, k, series[k].Name(frame, extension));
      }
      for (const LinkedFrame &linked : linkedFrames)
        if (linked.location == location) return reportFrames(linked.index, linked.series, linked.name);
      linkedFrames.push_back({index, j, name, location});
      return true;
    });
    if (!distinct) return false;
  }
  return true;
}

bool CheckOutputFolders() {
  const bool textureMode = IsTextureModeRun();
  const char *extension = textureMode ? TextureKeyFrameExtension() : "ply";
  // The field, and the first and last key-frame of each series: a series lies in its stem's
  // folder (an extension with a '/' is refused on its own before any input is read) and its
  // last name is its longest. Existing frames in between are checked with the clashes.
  std::vector<std::pair<const char *, std::string>> outputs;
  if (Field.isSet) outputs.push_back({Field.name, ply_file_path(Field.value)});
  const auto addSeries = [&](const cmdLineParameter<char *> &option, KeyFrameKind kind) {
    if (!option.isSet) return;
    outputs.push_back({option.name, KeyFrameName(option.value, kind, 0, extension)});
    if (KeyFrames.value > 1)
      outputs.push_back({option.name, KeyFrameName(option.value, kind, KeyFrames.value - 1, extension)});
  };
  if (KeyFrames.value > 0 && !std::strchr(extension, '/')) {
    addSeries(Advected, KeyFrameKind::Source);
    addSeries(Out, KeyFrameKind::Blended);
  }
  for (const auto &output : outputs) {
    const int reason = WriteRefusal(output.second);
    if (reason) {
      ReportUnwritable(output.first, output.second, reason);
      return false;
    }
  }
  return true;
}
