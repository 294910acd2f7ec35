// Programs written for VBA, run as a host runs them (through the engine's COM
// surface) with their Debug.Print lines compared with what VBA prints. Every
// expected line follows VBA's language reference for the statement or
// function, never this engine's output.
#include <gtest/gtest.h>

#include "ScriptComUtil.h"

using namespace scripttest;

namespace {

struct Case {
  const char* name;
  const char* src;
  const char* expect;  // the printed lines joined with "|"
};

void RunTable(const Case* table, size_t n) {
  ComRunner run;
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(run.Run(table[i].src), table[i].expect) << table[i].name << "\n" << table[i].src;
}

#define MAIN(body) "Sub Main()\n" body "\nEnd Sub\n"

// Print zones are 14 columns wide; ; and , at the end keep the line open, and a
// number prints with a leading space (or its sign) and a trailing space.
const Case kPrint[] = {
    {"; joins two Prints", MAIN("Debug.Print \"a\";\nDebug.Print \"b\""), "ab"},
    {", between items", MAIN("Debug.Print \"a\", \"b\""), "a             b"},
    {", at the end continues at the next zone", MAIN("Debug.Print \"a\",\nDebug.Print \"b\""), "a             b"},
    {"zones count from the line's column",
     MAIN("Debug.Print \"abc\";\nDebug.Print , \"x\""), "abc           x"},
    {"a long text moves to the zone after it", MAIN("Debug.Print \"0123456789abcdef\", \"x\""),
     "0123456789abcdef            x"},
    {"numbers keep their spaces", MAIN("Debug.Print 1; -2; \"z\""), " 1 -2 z"},
    {"an empty Print ends the open line", MAIN("Debug.Print \"a\";\nDebug.Print\nDebug.Print \"b\""), "a|b"},
    {"lines from a loop", MAIN("Dim i\nFor i = 1 To 3\nDebug.Print i;\nNext\nDebug.Print"), " 1  2  3 "},
};

TEST(VbaPrograms, DebugPrintSeparators) { RunTable(kPrint, std::size(kPrint)); }

// GoSub keeps its way back per procedure; On n picks the n-th label, rounding
// n, going on with the next statement for 0 or past the list, and refusing n
// below 0 or above 255.
const Case kGoSub[] = {
    {"GoSub and Return", MAIN("Dim Num\nNum = 5\nGoSub MyRoutine\nDebug.Print Num\nExit Sub\n"
                              "MyRoutine:\nNum = Num / 2\nReturn"),
     " 2.5 "},
    {"On n GoSub", MAIN("Dim Number, MyString\nNumber = 2\nOn Number GoSub Sub1, Sub2\nDebug.Print MyString\nExit Sub\n"
                        "Sub1: MyString = \"In Sub1\" : Return\nSub2: MyString = \"In Sub2\" : Return"),
     "In Sub2"},
    {"nested GoSubs come back in order",
     MAIN("GoSub A\nDebug.Print \"end\"\nExit Sub\nA:\nDebug.Print \"a1\"\nGoSub B\nDebug.Print \"a2\"\nReturn\n"
          "B:\nDebug.Print \"b\"\nReturn"),
     "a1|b|a2|end"},
    {"On n GoTo", MAIN("On 3 GoTo L1, L2, L3\nL1: Debug.Print 1\nL2: Debug.Print 2\nL3: Debug.Print 3"), " 3 "},
    {"On 0 goes on", MAIN("On 0 GoTo L1\nDebug.Print \"next\"\nL1: Debug.Print \"l1\""), "next|l1"},
    {"On past the list goes on", MAIN("Dim n\nn = 4\nOn n GoSub L1\nDebug.Print \"next\"\nExit Sub\nL1: Return"), "next"},
    {"On rounds n", MAIN("On 1.6 GoTo L1, L2\nL1: Debug.Print 1\nL2: Debug.Print 2"), " 2 "},
    {"On -1 is an invalid call", MAIN("On -1 GoTo L1\nL1:"), "Error Run-time error 5: Invalid procedure call or argument"},
    {"On 256 is an invalid call", MAIN("On 256 GoTo L1\nL1:"), "Error Run-time error 5: Invalid procedure call or argument"},
    {"Return without GoSub", MAIN("Return"), "Error Run-time error 3: Return without GoSub"},
    {"a GoSub does not reach into the caller",
     "Sub Inner()\nReturn\nEnd Sub\n" MAIN("GoSub L\nExit Sub\nL:\nInner\nReturn"),
     "Error Run-time error 3: Return without GoSub"},
    {"GoSub in a loop", MAIN("Dim i, t\nFor i = 1 To 4\nGoSub Add\nNext\nDebug.Print t\nExit Sub\nAdd: t = t + i\nReturn"),
     " 10 "},
    {"a label that calls itself runs out of stack", MAIN("L: GoSub L"), "Error Run-time error 28: Out of stack space"},
    {"On Error still parses", MAIN("On Error Resume Next\nError 5\nDebug.Print Err.Number"), " 5 "},
};

TEST(VbaPrograms, GoSubAndComputedJumps) { RunTable(kGoSub, std::size(kGoSub)); }

TEST(VbaPrograms, AnOpenPrintLineIsDeliveredWhenTheSessionEnds) {
  ComRunner run;
  EXPECT_EQ(run.Run(MAIN("Debug.Print \"left open\";")), "");
  run.Finish();
  EXPECT_EQ(run.Printed(), "left open");
}

}  // namespace
