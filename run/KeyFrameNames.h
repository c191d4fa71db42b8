#pragma once
// File names of the key-frames, built without any fixed-size buffer:
//   blended  "<prefix>.<i>.<ext>"     source  "<prefix>.S.<i>.<ext>"     target  "<prefix>.T.<i>.<ext>"
// The frame number is a plain decimal with no leading zeros, counting from 0.

#include <string>

// === Names

// Which of the three files of one key-frame a name is for.
enum class KeyFrameKind { Blended, Source, Target };

// The name of frame `index` of the given kind, with the prefix and the extension as given.
inline std::string KeyFrameName(const char *prefix, KeyFrameKind kind, int index, const char *extension) {
  std::string name(prefix);
  if (kind == KeyFrameKind::Source) name += ".S";
  if (kind == KeyFrameKind::Target) name += ".T";
  name += '.';
  name += std::to_string(index);
  name += '.';
  name += extension;
  return name;
}
