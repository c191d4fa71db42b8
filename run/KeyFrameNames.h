#pragma once
// File names of the key-frames, built without any fixed-size buffer:
//   blended  "<prefix>.<i>.<ext>"     source  "<prefix>.S.<i>.<ext>"     target  "<prefix>.T.<i>.<ext>"
// The frame number is a plain decimal with no leading zeros, counting from 0. The part before
// ".<i>.<ext>" is the kind's stem: the prefix, with ".S" or ".T" for the advected frames.

#include <cstring>
#include <string>

#include "settings/CmdLineOptions.h"

// === Names

// The image extension of texture-mode key-frames: `ext`, or "png" while it is unset.
inline const char *TextureKeyFrameExtension() { return Ext.isSet ? Ext.value : "png"; }

// Which of the three files of one key-frame a name is for.
enum class KeyFrameKind { Blended, Source, Target };

// The prefix followed by the kind's mark: every name of that kind begins with it.
inline std::string KeyFrameStem(const char *prefix, KeyFrameKind kind) {
  std::string stem(prefix);
  if (kind == KeyFrameKind::Source) stem += ".S";
  if (kind == KeyFrameKind::Target) stem += ".T";
  return stem;
}

// The name of frame `index` of the given kind, with the prefix and the extension as given.
inline std::string KeyFrameName(const char *prefix, KeyFrameKind kind, int index, const char *extension) {
  std::string name = KeyFrameStem(prefix, kind);
  name += '.';
  name += std::to_string(index);
  name += '.';
  name += extension;
  return name;
}

// The frame number i when `name` is "<stem>.<i>.<extension>" for a frame from 0 to count - 1,
// with i written as KeyFrameName writes it; -1 otherwise.
inline int KeyFrameIndexOf(const std::string &name, const std::string &stem, const char *extension, int count) {
  const size_t extensionLength = std::strlen(extension);
  if (name.size() < stem.size() + extensionLength + 3 || name.compare(0, stem.size(), stem) != 0 ||
      name[stem.size()] != '.' || name.compare(name.size() - extensionLength, extensionLength, extension) != 0 ||
      name[name.size() - extensionLength - 1] != '.')
    return -1;
  const size_t first = stem.size() + 1, digits = name.size() - extensionLength - 1 - first;
  if (digits > 10 || (digits > 1 && name[first] == '0')) return -1;  // no int has more digits
  long long index = 0;
  for (size_t k = first; k < first + digits; k++) {
    if (name[k] < '0' || name[k] > '9') return -1;
    index = index * 10 + (name[k] - '0');
  }
  return index < count ? int(index) : -1;
}
