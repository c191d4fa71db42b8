// surfflow: dense optical flow on a triangulated surface, with key-frames advected along it.
//
// main parses the command line into the option objects, prints the usage text when no input
// pair is named, refuses option values that cannot lead to a result, outputs that cannot be
// written and outputs that would overwrite an input or one another, clamps `dogWeight`, checks
// `search`, and runs the one instance of the run template that the settings select.

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <typeinfo>
#include <strings.h>

#include "app/Dispatch.h"
#include "fem/RightTriangle.h"
#include "io/OutputFiles.h"
#include "settings/Clock.h"
#include "run/OutputClashes.h"
#include "run/RunPipeline.h"
#include "settings/CmdLineOptions.h"
#include "settings/Fatal.h"

namespace {

// === Command line

// Walks the words against the option table: "--name" (name compared ignoring case) hands the
// following words to the option, which takes what it needs; other words draw a warning.
// Returns false after an "[ERROR] " line when `in` is given without its two names (then only
// one word or none follows it, and that word is taken as the name it was meant to be), or when
// another option that takes a value is the last word.
bool ParseCommandLine(int count, char **words) {
  bool complete = true;
  while (count > 0) {
    const char *word = words[0];
    if (word[0] == '-' && word[1] == '-') {
      cmdLineReadable *option = nullptr;
      for (int i = 0; cmdLineOptions[i]; i++)
        if (!strcasecmp(word + 2, cmdLineOptions[i]->name)) {
          option = cmdLineOptions[i];
          break;
        }
      if (option) {
        int consumed = option->parseArguments(words + 1, count - 1);
        if (option == &In && consumed == 0) {
          std::fprintf(stderr, "[ERROR] --%s needs two file names, the source and the target\n", In.name);
          complete = false;
          consumed = count - 1;
        } else if (consumed == 0 && typeid(*option) != typeid(cmdLineReadable)) {
          // An option with a value that ends the line: the run would go on without it (a
          // field or key-frames asked for and never written).
          std::fprintf(stderr, "[ERROR] --%s needs a value\n", option->name);
          complete = false;
        }
        words += consumed + 1;
        count -= consumed + 1;
        continue;
      }
      std::fprintf(stderr, "[WARNING] Invalid option: %s\n", word);
      for (int i = 0; cmdLineOptions[i]; i++) std::printf("\t--%s\n", cmdLineOptions[i]->name);
    } else
      std::fprintf(stderr, "[WARNING] Parameter name should be of the form --<name>: %s\n", word);
    words++;
    count--;
  }
  return complete;
}

// The usage text with the options' current values.
void PrintUsage(const char *programPath) {
  std::printf("Usage %s:\n", programPath);
  std::printf("\t --%s <input source / target>\n", In.name);
  std::printf("\t[--%s <input geometry>]\n", Mesh.name);
  std::printf("\t[--%s <hierarchy levels>=%d]\n", Levels.name, Levels.value);
  std::printf("\t[--%s <scalar smoothing weight>=%f]\n", SSmooth.name, SSmooth.value);
  std::printf("\t[--%s <vector field mass weight>=%f]\n", VfMass.name, VfMass.value);
  std::printf("\t[--%s <vector field smoothing weight>=%f]\n", VfSmooth.name, VfSmooth.value);
  std::printf("\t[--%s <number of key-frames to output>=%d]\n", KeyFrames.name, KeyFrames.value);
  std::printf("\t[--%s <output headers>]\n", Out.name);
  std::printf("\t[--%s <output image extension>]\n", Ext.name);
  std::printf("\t[--%s <padding radius>=%d]\n", Pad.name, Pad.value);
  std::printf("\t[--%s <target edge length (as a fraction of the total circumference)>=%f]\n", ELength.name,
              ELength.value);
  std::printf("\t[--%s <difference of Gaussians blending weight>=%f]\n", DogWeight.name, DogWeight.value);
  std::printf("\t[--%s <difference of Gaussians smoothing weight>=%f]\n", DogSmooth.name, DogSmooth.value);
  std::printf("\t[--%s]\n", Whitney.name);
  std::printf("\t[--%s]\n", Error.name);
  std::printf("\t[--%s]\n", Verbose.name);
}

// === Checks

// Returns false after an "[ERROR] " line naming the option when a value cannot lead to a
// result: an empty output name (it would write hidden files such as ".ply"), a value of a
// numeric option that is not wholly a number (read as its leading digits, or 0, it would run
// with another value than the one meant), an integer outside the range of its option's type
// (it would run with the nearest end of the range), a weight or the edge length not a finite
// number (the fit would end in a field of not-a-numbers), or a negative weight (an indefinite
// system).
// dogWeight keeps its own handling of a NaN and of values outside [0, 1]: the clamp.
bool CheckOptionValues() {
  for (const cmdLineParameter<char *> *option : {&Field, &Out, &Advected})
    if (option->isSet && option->value && !option->value[0]) {
      std::fprintf(stderr, "[ERROR] Empty file name given to --%s\n", option->name);
      return false;
    }
  for (const cmdLineParameter<int> *option : {&Levels, &SubLevels, &Iters, &KeyFrames, &Pad, &Search})
    if (option->invalidWord) {
      std::fprintf(stderr, "[ERROR] --%s %s: %s\n", option->name,
                   option->outOfRange ? "is out of range" : "is not an integer", option->invalidWord);
      return false;
    }
  for (const cmdLineParameter<float> *option :
       {&SSmooth, &VfMass, &VfSmooth, &ELength, &DogWeight, &DogSmooth, &WMultiply})
    if (option->invalidWord) {
      std::fprintf(stderr, "[ERROR] --%s is not a number: %s\n", option->name, option->invalidWord);
      return false;
    }
  for (const cmdLineParameter<float> *option : {&SSmooth, &VfMass, &VfSmooth, &WMultiply, &DogSmooth, &ELength})
    if (!std::isfinite(option->value)) {
      std::fprintf(stderr, "[ERROR] --%s is not a finite number: %f\n", option->name, double(option->value));
      return false;
    }
  for (const cmdLineParameter<float> *option : {&SSmooth, &VfMass, &VfSmooth, &DogSmooth, &WMultiply})
    if (option->value < 0) {
      std::fprintf(stderr, "[ERROR] --%s must not be negative: %g\n", option->name, double(option->value));
      return false;
    }
  return true;
}

// === Dispatch

using RunFunction = int (*)();

template <class Real, unsigned int Channels, FEM::BasisType BType>
RunFunction SelectDimension(int dim) {
  switch (dim) {
    case 1: return &RunPipeline<Real, Channels, 1, BType>;
    case 2: return &RunPipeline<Real, Channels, 2, BType>;
    case 4: return &RunPipeline<Real, Channels, 4, BType>;
    case 8: return &RunPipeline<Real, Channels, 8, BType>;
    case 16: return &RunPipeline<Real, Channels, 16, BType>;
    case 32: return &RunPipeline<Real, Channels, 32, BType>;
    default: return nullptr;
  }
}

template <class Real>
RunFunction SelectRun(int channels, int dim, bool whitney) {
  if (channels == 6)
    return whitney ? SelectDimension<Real, 6, FEM::BASIS_VECTOR_WHITNEY>(dim)
                   : SelectDimension<Real, 6, FEM::BASIS_VECTOR_CONFORMING>(dim);
  return whitney ? SelectDimension<Real, 3, FEM::BASIS_VECTOR_WHITNEY>(dim)
                 : SelectDimension<Real, 3, FEM::BASIS_VECTOR_CONFORMING>(dim);
}

}  // namespace

int main(int argc, char **argv) {
  // Every line reaches a log as soon as it is printed, also when the run is interrupted.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  InstallOutputCleanup();
  const bool complete = ParseCommandLine(argc - 1, argv + 1);
  if (!In.isSet || !complete) {
    PrintUsage(argv[0]);
    return 1;
  }
  if (!CheckOptionValues() || !CheckOutputFolders() || !CheckOutputClashes()) return 1;

  const ClockReading start = ReadClock();
  const ChannelChoice choice = ChooseChannels(DogWeight.value);
  DogWeight.value = choice.dogWeight;
  if (Search.value < 1) {
    std::fprintf(stderr, "[WARNING] Setting search dimension: %d -> %d\n", Search.value, DefaultSearchDimension);
    Search.value = DefaultSearchDimension;
  }
  if (!IsSupportedSearchDimension(Search.value)) Fatal("[ERROR] Only search dimensions 1, 2, 4, 8, 16, and 32 supported\n");

  const RunFunction run = Float.isSet ? SelectRun<float>(choice.channels, Search.value, Whitney.isSet)
                                      : SelectRun<double>(choice.channels, Search.value, Whitney.isSet);
  int result;
  try {
    result = run();
  } catch (const std::bad_alloc &) {
    Fatal("[ERROR] Out of memory\n");
  }

  if (Verbose.isSet) std::printf("Total running time: %.2f (s)\n", SecondsSince(start));
  return result;
}
