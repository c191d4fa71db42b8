#include "settings/CmdLineOptions.h"

#include <cstdarg>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/Fatal.h"
#include "settings/FloatNarrowing.h"

namespace {

// Private heap copy of a string; null stays null.
char *CopyString(const char *s) {
  if (!s) return nullptr;
  const size_t n = std::strlen(s) + 1;
  char *c = static_cast<char *>(std::malloc(n));
  if (!c) Fatal("[ERROR] Out of memory copying an option string\n");
  std::memcpy(c, s, n);
  return c;
}

// Whether strtol or strtod read the whole word: something, up to its end, with no leading
// blank (which both would skip).
bool IsWholeWord(const char *word, const char *end) {
  return end != word && *end == '\0' && !std::isspace(static_cast<unsigned char>(word[0]));
}

// The int that atoi gives for ordinary text; out-of-range values saturate instead of being
// undefined. `whole` tells whether the word is wholly an integer, `inRange` whether its value
// lies within the range of int (beyond the range of long too counts as outside).
int ParseInt(const char *s, bool *whole, bool *inRange) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  *whole = IsWholeWord(s, end);
  *inRange = errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// atof rounded to single precision to nearest: only magnitudes past the rounding midpoint
// above the largest finite float become infinite. `whole` tells whether the word is wholly a
// number.
float ParseFloat(const char *s, bool *whole) {
  char *end = nullptr;
  const double v = std::strtod(s, &end);
  *whole = IsWholeWord(s, end);
  return NarrowToFloat(v);
}

// Keeps a copy of `word` in `invalidWord` when it was not wholly a number (or, for an int, not
// within range), and clears it when it was, so that the last reading of an option decides.
void KeepInvalidWord(char *&invalidWord, const char *word, bool valid) {
  char *copy = valid ? nullptr : CopyString(word);
  std::free(invalidWord);
  invalidWord = copy;
}

void WriteText(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void WriteText(char *buffer, size_t size, const char *format, ...) {
  if (!buffer || size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, size, format, args);
  va_end(args);
}

}  // namespace

// === cmdLineReadable

cmdLineReadable::cmdLineReadable(const char *n) : isSet(false), name(CopyString(n)) {}

cmdLineReadable::~cmdLineReadable() {
  std::free(name);
  name = nullptr;
}

int cmdLineReadable::parseArguments(char **, int) {
  isSet = true;
  return 0;
}

void cmdLineReadable::formatValue(char *buffer, size_t size) const { WriteText(buffer, size, "%s", ""); }

// === cmdLineParameter<char *>

cmdLineParameter<char *>::cmdLineParameter(const char *n) : cmdLineReadable(n), value(nullptr) {}

cmdLineParameter<char *>::cmdLineParameter(const char *n, const char *v) : cmdLineReadable(n), value(CopyString(v)) {}

cmdLineParameter<char *>::~cmdLineParameter() {
  std::free(value);
  value = nullptr;
}

int cmdLineParameter<char *>::parseArguments(char **words, int count) {
  if (count <= 0) return 0;
  char *copy = CopyString(words[0]);
  std::free(value);
  value = copy;
  isSet = true;
  return 1;
}

void cmdLineParameter<char *>::formatValue(char *buffer, size_t size) const {
  WriteText(buffer, size, "%s", value ? value : "");
}

// === cmdLineParameter<int>

cmdLineParameter<int>::cmdLineParameter(const char *n, int v)
    : cmdLineReadable(n), value(v), invalidWord(nullptr), outOfRange(false) {}

cmdLineParameter<int>::~cmdLineParameter() {
  std::free(invalidWord);
  invalidWord = nullptr;
}

int cmdLineParameter<int>::parseArguments(char **words, int count) {
  if (count <= 0) return 0;
  bool whole = false, inRange = false;
  value = ParseInt(words[0], &whole, &inRange);
  outOfRange = whole && !inRange;
  KeepInvalidWord(invalidWord, words[0], whole && inRange);
  isSet = true;
  return 1;
}

void cmdLineParameter<int>::formatValue(char *buffer, size_t size) const { WriteText(buffer, size, "%d", value); }

// === cmdLineParameter<float>

cmdLineParameter<float>::cmdLineParameter(const char *n, float v)
    : cmdLineReadable(n), value(v), invalidWord(nullptr) {}

cmdLineParameter<float>::~cmdLineParameter() {
  std::free(invalidWord);
  invalidWord = nullptr;
}

int cmdLineParameter<float>::parseArguments(char **words, int count) {
  if (count <= 0) return 0;
  bool whole = false;
  value = ParseFloat(words[0], &whole);
  KeepInvalidWord(invalidWord, words[0], whole);
  isSet = true;
  return 1;
}

void cmdLineParameter<float>::formatValue(char *buffer, size_t size) const {
  WriteText(buffer, size, "%f", value);
}

// === cmdLineParameterArray<char *, N>

template <int N>
cmdLineParameterArray<char *, N>::cmdLineParameterArray(const char *n) : cmdLineReadable(n), values{} {}

template <int N>
cmdLineParameterArray<char *, N>::~cmdLineParameterArray() {
  for (int i = 0; i < N; i++) {
    std::free(values[i]);
    values[i] = nullptr;
  }
}

template <int N>
int cmdLineParameterArray<char *, N>::parseArguments(char **words, int count) {
  if (count < N) return 0;
  for (int i = 0; i < N; i++) {
    char *copy = CopyString(words[i]);
    std::free(values[i]);
    values[i] = copy;
  }
  isSet = true;
  return N;
}

template <int N>
void cmdLineParameterArray<char *, N>::formatValue(char *buffer, size_t size) const {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  size_t used = 0;
  for (int i = 0; i < N && used + 1 < size; i++) {
    const char *v = values[i] ? values[i] : "";
    WriteText(buffer + used, size - used, "%s", v);
    used += std::strlen(buffer + used);
  }
}

template class cmdLineParameterArray<char *, 2>;

// === The option objects, with their names and defaults

cmdLineParameterArray<char *, 2> In("in");
cmdLineParameter<char *> Mesh("mesh"), Out("out"), Advected("advected"), Field("field"), Ext("ext");
cmdLineParameter<int> Levels("levels", 7), SubLevels("subLevels", 1), Iters("iters", 1), KeyFrames("keyFrames", 2),
    Pad("pad", 3), Search("search", 1);
cmdLineParameter<float> SSmooth("sSmooth", 0.003f), VfMass("vfMass", 0.f), VfSmooth("vfSmooth", 1000000.f),
    ELength("eLength", 0.008f), DogWeight("dogWeight", 1.f), DogSmooth("dogSmooth", 0.0001f),
    WMultiply("wMultiply", 0.25f);
cmdLineReadable Verbose("verbose"), Error("error"), Nearest("nearest"), Float("float"), Exp("exp"),
    Average("average"), Stats("stats"), Whitney("whitney");

cmdLineReadable *const cmdLineOptions[28] = {
    &Mesh,      &In,        &Out,     &Advected, &Levels,   &SubLevels, &SSmooth, &VfMass,  &VfSmooth, &Iters,
    &Verbose,   &Error,     &WMultiply, &Field,  &DogWeight, &DogSmooth, &KeyFrames, &ELength, &Nearest, &Pad,
    &Float,     &Search,    &Exp,     &Average,  &Stats,    &Whitney,   &Ext,     nullptr};
