// Timestamps of the phases of a command's run, for finding where its wall
// time goes: when ZISHI_PHASE_TIMES is set in the environment, each mark is
// kept (a clock read and a slot taken without a lock) and the list is
// written to standard error at the end, in milliseconds since the command
// began, with the CPU time the process had spent before it.  Unset, a mark
// costs one test of a flag.
#ifndef ZISHI_TOOLS_COMMON_PHASE_TIMES_H
#define ZISHI_TOOLS_COMMON_PHASE_TIMES_H

namespace zishi_tools {

// Reads the environment and takes the time origin; call first in main.
void StartPhaseTimes();

// Whether marks are kept.
bool PhaseTimesOn();

// Notes the moment of what (a string literal) on thread worker (-1: the
// calling thread), with a number to go with it.
void MarkPhase(const char* what, int worker = -1, long number = 0);

// Writes the marks to standard error, in order of time; once.
void PrintPhaseTimes();

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_COMMON_PHASE_TIMES_H
