#pragma once
// Fuzzing stand-in for the process-ending helpers: instead of ending the process (which would
// end the fuzzer), a fatal error throws FuzzExit back to the fuzz target, which treats it as
// the clean rejection of a bad input.

struct FuzzExit {
  int status;  // the exit status the tool would have ended with
};

// The message of the last fatal error (empty before the first), so that a target that treats
// a fatal error as a fault can say which one it met.
const char *LastFatalMessage();

// Ends the target as a fault: a fatal error met in the named stage by an input that the run's
// checks had accepted.
[[noreturn]] void Fault(const char *stage);

// Whether SURFFLOW_FUZZ_VERBOSE is set: fatal messages and the targets' progress notes are
// printed only then, so that long runs stay quiet.
bool FuzzVerbose();

// Streams opened through fopen and not yet closed are tracked (the fuzz builds link with
// -Wl,--wrap=fopen,--wrap=fclose), so that the streams a rejected input leaves open can be
// closed before the next input.
void CloseLeakedStreams();
