#pragma once
// Command-line options: the option classes, the 27 global option objects and the lookup
// table. Every setting of a run lives in one of these objects; main parses the command line
// into them and everything else reads them directly.
//
// Global objects (C++ name: option name, class, default):
//   In         in          cmdLineParameterArray<char *, 2>  none, none
//   Mesh       mesh        cmdLineParameter<char *>          none
//   Out        out         cmdLineParameter<char *>          none
//   Advected   advected    cmdLineParameter<char *>          none
//   Field      field       cmdLineParameter<char *>          none
//   Ext        ext         cmdLineParameter<char *>          none ("png" is used while unset)
//   Levels     levels      cmdLineParameter<int>             7
//   SubLevels  subLevels   cmdLineParameter<int>             1
//   Iters      iters       cmdLineParameter<int>             1 (read by nothing)
//   KeyFrames  keyFrames   cmdLineParameter<int>             2
//   Pad        pad         cmdLineParameter<int>             3
//   Search     search      cmdLineParameter<int>             1
//   SSmooth    sSmooth     cmdLineParameter<float>           0.003
//   VfMass     vfMass      cmdLineParameter<float>           0
//   VfSmooth   vfSmooth    cmdLineParameter<float>           1000000
//   ELength    eLength     cmdLineParameter<float>           0.008
//   DogWeight  dogWeight   cmdLineParameter<float>           1
//   DogSmooth  dogSmooth   cmdLineParameter<float>           0.0001
//   WMultiply  wMultiply   cmdLineParameter<float>           0.25
//   Verbose    verbose     cmdLineReadable (flag)            off
//   Error      error       cmdLineReadable (flag)            off
//   Nearest    nearest     cmdLineReadable (flag)            off
//   Float      float       cmdLineReadable (flag)            off
//   Exp        exp         cmdLineReadable (flag)            off
//   Average    average     cmdLineReadable (flag)            off
//   Stats      stats       cmdLineReadable (flag)            off
//   Whitney    whitney     cmdLineReadable (flag)            off
// cmdLineOptions lists them, null-terminated, in lookup order: mesh, in, out, advected,
// levels, subLevels, sSmooth, vfMass, vfSmooth, iters, verbose, error, wMultiply, field,
// dogWeight, dogSmooth, keyFrames, eLength, nearest, pad, float, search, exp, average, stats,
// whitney, ext.

#include <cstddef>

// === Flag option, and the base of every option
class cmdLineReadable {
 public:
  bool isSet;  // given on the command line (a flag) or its value(s) read
  char *name;  // option name without the leading dashes (owned copy)

  explicit cmdLineReadable(const char *name);
  virtual ~cmdLineReadable();
  cmdLineReadable(const cmdLineReadable &) = delete;
  cmdLineReadable &operator=(const cmdLineReadable &) = delete;

  // Reads the option's values from the front of the `count` words that follow its name and
  // returns how many it consumed; with too few words it consumes none and changes nothing.
  // A flag sets isSet and consumes nothing.
  virtual int parseArguments(char **words, int count);
  // Writes the value as text into buffer (at most size bytes, always terminated): empty for
  // a flag.
  virtual void formatValue(char *buffer, size_t size) const;
};

// === Single-value option: T = char *, int or float
template <class T>
class cmdLineParameter;

// A string value (owned copy, null when there is none).
template <>
class cmdLineParameter<char *> : public cmdLineReadable {
 public:
  char *value;  // owned copy, or null

  explicit cmdLineParameter(const char *name);
  cmdLineParameter(const char *name, const char *value);
  ~cmdLineParameter() override;

  // Replaces the value by a copy of the first word; consumes 1.
  int parseArguments(char **words, int count) override;
  // "%s", empty when null.
  void formatValue(char *buffer, size_t size) const override;
};

// An int value: the first word as atoi reads it (leading digits, 0 without any); values
// beyond the int range saturate. A word that is not wholly an integer, or is one outside the
// range of int, is kept in invalidWord (outOfRange tells which), so that main can refuse it
// by name.
template <>
class cmdLineParameter<int> : public cmdLineReadable {
 public:
  int value;
  char *invalidWord;  // owned copy of the last word read when it was not a valid int, else null
  bool outOfRange;    // the last word read was wholly an integer, outside the range of int

  explicit cmdLineParameter(const char *name, int value = 0);
  ~cmdLineParameter() override;

  int parseArguments(char **words, int count) override;
  // "%d".
  void formatValue(char *buffer, size_t size) const override;
};

// A single-precision value: the first word as atof reads it, rounded to float (0 when it is
// no number; exponent notation accepted). A word that is not wholly a number is kept in
// invalidWord, as for the int form.
template <>
class cmdLineParameter<float> : public cmdLineReadable {
 public:
  float value;
  char *invalidWord;  // owned copy of the last word read when it was not wholly a number, else null

  explicit cmdLineParameter(const char *name, float value = 0.f);
  ~cmdLineParameter() override;

  int parseArguments(char **words, int count) override;
  // "%f".
  void formatValue(char *buffer, size_t size) const override;
};

// === Array option: N strings, read together (the only instance is <char *, 2>)
template <class T, int N>
class cmdLineParameterArray;

template <int N>
class cmdLineParameterArray<char *, N> : public cmdLineReadable {
 public:
  char *values[N];  // owned copies, null until read

  explicit cmdLineParameterArray(const char *name);
  ~cmdLineParameterArray() override;

  // With at least N words, replaces every value by a copy of its word; consumes N.
  int parseArguments(char **words, int count) override;
  // The N strings back to back, null ones as empty strings.
  void formatValue(char *buffer, size_t size) const override;
};

// === The option objects
extern cmdLineParameterArray<char *, 2> In;
extern cmdLineParameter<char *> Mesh, Out, Advected, Field, Ext;
extern cmdLineParameter<int> Levels, SubLevels, Iters, KeyFrames, Pad, Search;
extern cmdLineParameter<float> SSmooth, VfMass, VfSmooth, ELength, DogWeight, DogSmooth, WMultiply;
extern cmdLineReadable Verbose, Error, Nearest, Float, Exp, Average, Stats, Whitney;

// === Lookup table: the 27 objects in lookup order, then a null pointer
extern cmdLineReadable *const cmdLineOptions[28];
