// Programs written for VBA, run as a host runs them (through the engine's COM
// surface) with their Debug.Print lines compared with what VBA prints. Every
// expected line follows VBA's language reference for the statement or
// function, never this engine's output.
#include <gtest/gtest.h>

#include "ScriptComUtil.h"

using namespace scripttest;

namespace {

// Print zones are 14 columns wide; ; and , at the end keep the line open, and a
// number prints with a leading space (or its sign) and a trailing space.
const PrintedCase kPrint[] = {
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

// A row holds a name, a program and the expected text, in which | parts the printed lines. MAIN
// gives a string literal, so a helper Sub or a Type can be set before it by plain joining. Zones
// start at columns 1, 15 and 29: after "a" the comma adds 13 blanks, and after the 16 characters
// of "0123456789abcdef" it adds 12. In " 1 -2 z" the blank after 1 is that number's trailing
// space, and the minus takes the place of the leading one. An empty Print closes an open line
// without adding a blank one, hence "a|b".
TEST(VbaPrograms, DebugPrintSeparators) { RunPrinted(kPrint, std::size(kPrint)); }

// GoSub keeps its way back per procedure; On n picks the n-th label, rounding
// n, going on with the next statement for 0 or past the list, and refusing n
// below 0 or above 255.
const PrintedCase kGoSub[] = {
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

// Labels do not stop the flow. "On 0 goes on" prints next and then runs into L1, which gives
// "next|l1", and most GoSub rows need Exit Sub before their routines, or Return would be met with
// no GoSub pending. The nested row proves last in, first out: B returns into A before A returns to
// Main. Inner's bare Return must fail with 3 although its caller has a GoSub open, since the way
// back belongs to one procedure call. The last row guards the parser: On followed by Error must
// not be read as a computed jump.
TEST(VbaPrograms, GoSubAndComputedJumps) { RunPrinted(kGoSub, std::size(kGoSub)); }

// The statements and functions of VBA's reference, with its own examples.
const PrintedCase kStatements[] = {
    {"Mid statement with a length", MAIN("Dim s\ns = \"The dog jumps\"\nMid(s, 5, 3) = \"fox\"\nDebug.Print s"),
     "The fox jumps"},
    {"Mid statement without a length", MAIN("Dim s\ns = \"The dog jumps\"\nMid(s, 5) = \"cow\"\nDebug.Print s"),
     "The cow jumps"},
    {"Mid statement keeps the length", MAIN("Dim s\ns = \"The dog jumps\"\nMid(s, 5) = \"cow jumped over\"\nDebug.Print s"),
     "The cow jumpe"},
    {"Mid statement's length cuts the text", MAIN("Dim s\ns = \"The dog jumps\"\nMid(s, 5, 3) = \"duck\"\nDebug.Print s"),
     "The duc jumps"},
    {"Mid statement after a colon", MAIN("Dim s\ns = \"abcdef\": Mid(s, 2) = \"XY\"\nDebug.Print s"), "aXYdef"},
    {"Mid statement on a String", MAIN("Dim s As String\ns = \"abcdef\"\nMid(s, 2, 1) = \"XY\"\nDebug.Print s"), "aXcdef"},
    {"Mid$ statement", MAIN("Dim s As String\ns = \"abcdef\"\nMid$(s, 6) = \"XY\"\nDebug.Print s"), "abcdeX"},
    {"LSet pads on the right", MAIN("Dim s As String\ns = \"0123456789\"\nLSet s = \"<-Left\"\nDebug.Print \"[\" & s & \"]\""),
     "[<-Left    ]"},
    {"RSet pads on the left", MAIN("Dim s As String\ns = \"0123456789\"\nRSet s = \"Right->\"\nDebug.Print \"[\" & s & \"]\""),
     "[   Right->]"},
    {"LSet cuts a longer text", MAIN("Dim s As String\ns = \"abc\"\nLSet s = \"123456\"\nDebug.Print s"), "123"},
    {"RSet keeps the leftmost of a longer text", MAIN("Dim s\ns = \"abc\"\nRSet s = \"123456\"\nDebug.Print s"), "123"},
    {"LSet into an array element", MAIN("Dim a(1) As String\na(1) = \"xxxx\"\nLSet a(1) = \"y\"\nDebug.Print a(1) & \"|\""),
     "y   |"},
    {"a variable named like the statement", MAIN("Dim rset\nrset = 2\nDebug.Print rset"), " 2 "},
    {"Debug.Assert that holds", MAIN("Debug.Assert 1 < 2\nDebug.Print \"on\""), "on"},
    {"Debug.Assert that fails goes on without a debugger", MAIN("Dim x\nx = 0\nDebug.Assert x > 0\nDebug.Print \"on\""),
     "on"},
    {"Debug.Assert of no truth value", MAIN("Debug.Assert \"maybe\""), "Error Run-time error 13: Type mismatch"},
};

// CDec takes a text digit by digit: the long value has 25 digits before the point and 3 after,
// more than a Double can hold. 1E+30 lies past the largest Decimal, about 7.9E+28, so it
// overflows. With vbFromUnicode the result packs one byte per character into a String whose
// characters are two bytes wide: "ABC" gives 3 bytes and Len 1, "ABCD" gives 4 bytes and Len 2.
// Flags add up, as in 1 + 128 for upper case to bytes. The ChrW(233) row needs a code page that
// has that letter. In proper case a tab starts a new word as a blank does.
const PrintedCase kFunctions[] = {
    {"CDec makes a Decimal", MAIN("Debug.Print TypeName(CDec(1.5)); \" \"; TypeName(CDec(\"7\"))"), "Decimal Decimal"},
    {"CDec keeps 28 digits", MAIN("Debug.Print CDec(\"1234567890123456789012345.678\")"),
     " 1234567890123456789012345.678 "},
    {"CDec of a text that is no number", MAIN("Debug.Print CDec(\"abc\")"), "Error Run-time error 13: Type mismatch"},
    {"CDec beyond its range", MAIN("Debug.Print CDec(1E+30)"), "Error Run-time error 6: Overflow"},
    {"StrConv upper and lower", MAIN("Debug.Print StrConv(\"Hello World\", vbUpperCase); StrConv(\"Hello World\", vbLowerCase)"),
     "HELLO WORLDhello world"},
    {"StrConv proper case", MAIN("Debug.Print StrConv(\"the qUICK\" & vbTab & \"brown fox\", vbProperCase)"),
     "The Quick\tBrown Fox"},
    {"StrConv to the code page's bytes", MAIN("Debug.Print Len(StrConv(\"ABC\", vbFromUnicode)); Len(StrConv(\"ABCD\", vbFromUnicode))"),
     " 1  2 "},
    {"StrConv back from the bytes", MAIN("Debug.Print StrConv(StrConv(\"Caf\" & ChrW(233), vbFromUnicode), vbUnicode) = \"Caf\" & ChrW(233)"),
     "True"},
    {"StrConv to bytes in upper case", MAIN("Debug.Print StrConv(StrConv(\"abc\", vbUpperCase + vbFromUnicode), vbUnicode)"),
     "ABC"},
    {"StrConv constants", MAIN("Debug.Print vbUpperCase; vbLowerCase; vbProperCase; vbUnicode; vbFromUnicode"),
     " 1  2  3  64  128 "},
};

// An array variable written with empty parentheses is the whole array; a
// function may return an array of a declared type.
const PrintedCase kArrays[] = {
    {"a() passed to a procedure", "Sub Q(x() As Long)\nx(1) = 7\nDebug.Print UBound(x)\nEnd Sub\n"
                                  MAIN("Dim f(3) As Long\nQ f()\nDebug.Print f(1)"),
     " 3 | 7 "},
    {"For Each over a()", MAIN("Dim f(2) As Integer, x\nf(0) = 1: f(1) = 2: f(2) = 3\nFor Each x In f()\nDebug.Print x;\nNext\nDebug.Print"),
     " 1  2  3 "},
    {"a() of a module array", "Dim m(1) As String\n" MAIN("m(1) = \"b\"\nDebug.Print UBound(m()); m(1)"), " 1 b"},
    {"a() of a dynamic array", MAIN("Dim d() As Variant\nReDim d(4)\nDebug.Print UBound(d())"), " 4 "},
    {"a function returning String()",
     "Function Names() As String()\nDim a(2) As String\na(0) = \"x\": a(1) = \"y\": a(2) = \"z\"\nNames = a\nEnd Function\n"
     MAIN("Dim n() As String\nn = Names()\nDebug.Print UBound(n); n(1); \" \"; TypeName(Names())"),
     " 2 y String()"},
    {"a function returning Long() by ReDim of its name",
     "Function Squares(k As Long) As Long()\nDim r() As Long, i As Long\nReDim r(1 To k)\nFor i = 1 To k\nr(i) = i * i\nNext\n"
     "Squares = r\nEnd Function\n" MAIN("Dim s\nFor Each s In Squares(3)\nDebug.Print s;\nNext\nDebug.Print"),
     " 1  4  9 "},
    {"a fixed module array has its shape from the start", "Dim m(1 To 3) As Long\n" MAIN("m(3) = 9\nDebug.Print LBound(m); UBound(m); m(3)"),
     " 1  3  9 "},
    {"a fixed Static array keeps its values", "Sub Count()\nStatic k(1) As Long\nk(1) = k(1) + 1\nDebug.Print k(1);\nEnd Sub\n"
                                              MAIN("Count\nCount\nDebug.Print"),
     " 1  2 "},
    {"an array function that sets nothing returns an empty array",
     "Function None() As Integer()\nEnd Function\n" MAIN("Debug.Print TypeName(None())"), "Integer()"},
};

// Empty parentheses mean two things: after an array variable they name the whole array, after a
// function name they call it. In the first row " 3 | 7 " shows both the bound seen inside Q and
// the 7 that Q left in the caller's f, so the array goes by reference and not as a copy. Names
// assigns a fixed local array to a String() result, which the caller keeps in a dynamic one. The
// Static row prints 1 and then 2, so the array is set up once and not at each call. An array
// function that assigns nothing still has its declared element type.
TEST(VbaPrograms, WholeArraysAndArrayFunctions) { RunPrinted(kArrays, std::size(kArrays)); }
// Collection: Add with a key, before or after a member; Item by position or
// key (its default member); Count; Remove; For Each. A key no member has is
// 5, a position outside the list 9, a key given twice 457.
const PrintedCase kCollection[] = {
    {"New Collection counts", MAIN("Dim c As New Collection\nc.Add 5\nDebug.Print c.Count"), " 1 "},
    {"Set c = New Collection", MAIN("Dim c As Collection\nSet c = New Collection\nc.Add \"a\"\nc.Add \"b\"\nDebug.Print c.Count; c(2)"),
     " 2 b"},
    {"Item by key ignores case", MAIN("Dim c As New Collection\nc.Add 10, \"ten\"\nc.Add 20, \"Twenty\"\nDebug.Print c(\"TWENTY\"); c.Item(\"ten\")"),
     " 20  10 "},
    {"Before and After", MAIN("Dim c As New Collection, x\nc.Add \"b\"\nc.Add \"a\", Before:=1\nc.Add \"d\"\nc.Add \"c\", , , 2\n"
                              "For Each x In c\nDebug.Print x;\nNext\nDebug.Print"),
     "abcd"},
    {"Before a key", MAIN("Dim c As New Collection, x\nc.Add 1, \"one\"\nc.Add 3, \"three\"\nc.Add 2, \"two\", \"three\"\n"
                          "For Each x In c\nDebug.Print x;\nNext\nDebug.Print"),
     " 1  2  3 "},
    {"Remove by position and by key", MAIN("Dim c As New Collection\nc.Add \"a\", \"k1\"\nc.Add \"b\"\nc.Add \"c\", \"k3\"\n"
                                           "c.Remove 2\nc.Remove \"K1\"\nDebug.Print c.Count; c(1)"),
     " 1 c"},
    {"a removed key may be added again", MAIN("Dim c As New Collection\nc.Add 1, \"k\"\nc.Remove \"k\"\nc.Add 2, \"k\"\nDebug.Print c(\"k\")"),
     " 2 "},
    {"objects in a collection", MAIN("Dim c As New Collection, inner As New Collection\ninner.Add 7\nc.Add inner\n"
                                     "Debug.Print c(1).Count; c(1)(1); TypeName(c(1))"),
     " 1  7 Collection"},
    {"TypeOf Is Collection", MAIN("Dim c As New Collection\nDebug.Print TypeOf c Is Collection"), "True"},
    {"For Each that removes what it visits", MAIN("Dim c As New Collection, x\nc.Add 1\nc.Add 2\nc.Add 3\n"
                                                  "For Each x In c\nc.Remove 1\nDebug.Print x;\nNext\nDebug.Print c.Count"),
     " 1  2  3  0 "},
    {"a key given twice is 457", MAIN("Dim c As New Collection\nc.Add 1, \"k\"\nc.Add 2, \"K\""),
     "Error Run-time error 457: This key is already associated with an element of this collection"},
    {"a missing key is 5", MAIN("Dim c As New Collection\nc.Add 1, \"k\"\nDebug.Print c(\"nope\")"),
     "Error Run-time error 5: Invalid procedure call or argument"},
    {"a position past the end is 9", MAIN("Dim c As New Collection\nc.Add 1\nDebug.Print c(2)"),
     "Error Run-time error 9: Subscript out of range"},
    {"position 0 is 9", MAIN("Dim c As New Collection\nc.Add 1\nc.Remove 0"), "Error Run-time error 9: Subscript out of range"},
    {"Before and After together are 5", MAIN("Dim c As New Collection\nc.Add 1\nc.Add 2, , 1, 1"),
     "Error Run-time error 5: Invalid procedure call or argument"},
    {"Before a missing key is 5", MAIN("Dim c As New Collection\nc.Add 1\nc.Add 2, , \"x\""),
     "Error Run-time error 5: Invalid procedure call or argument"},
    {"c(i) is a first use of an As New variable", MAIN("Dim c As New Collection\nOn Error Resume Next\nDebug.Print c(1)\nDebug.Print Err.Number"),
     " 9 "},
    {"the error is trapped as any other", MAIN("Dim c As New Collection\nOn Error Resume Next\nDebug.Print c(\"x\")\nDebug.Print Err.Number"),
     " 5 "},
};

// Order is worked out at each Add. Starting with b, adding a before 1 gives a b, adding d gives a
// b d, and adding c after position 2 gives a b c d. Positions close up after Remove: without its
// second member the list is a c, and removing "K1" leaves c as member 1. Keys ignore case, so "K"
// clashes with "k". The For Each row removes member 1 at each step and must still visit 1, 2 and
// 3, so the walk may not skip a member when the list shrinks under it. In c(1)(1) the first index
// picks the inner collection, the second its 7.
TEST(VbaPrograms, Collection) { RunPrinted(kCollection, std::size(kCollection)); }

// User-defined types: fields of declared types starting at their zero values,
// fixed arrays in a record, records in records, arrays of records; assignment
// copies a record with everything in it; a record passed to a procedure is the
// caller's own.
#define POINT "Type Point\nx As Integer\ny As Integer\nEnd Type\n"
const PrintedCase kTypes[] = {
    {"fields start at zero and keep their type", POINT MAIN("Dim p As Point\nDebug.Print p.x; TypeName(p.y)"), " 0 Integer"},
    {"a field converts what it is given", POINT MAIN("Dim p As Point\np.x = 2.5\np.y = \"7\"\nDebug.Print p.x; p.y; TypeName(p.y)"),
     " 2  7 Integer"},
    {"a field overflows as its type does", POINT MAIN("Dim p As Point\np.x = 40000"), "Error Run-time error 6: Overflow"},
    {"assignment copies", POINT MAIN("Dim a As Point, b As Point\na.x = 1\nb = a\nb.x = 2\nDebug.Print a.x; b.x"), " 1  2 "},
    {"a record is passed by reference", POINT "Sub Move(p As Point, d As Integer)\np.x = p.x + d\nEnd Sub\n"
                                        MAIN("Dim p As Point\np.x = 3\nMove p, 4\nDebug.Print p.x"),
     " 7 "},
    {"a field is passed by reference", POINT "Sub Twice(n As Integer)\nn = n * 2\nEnd Sub\n"
                                       MAIN("Dim p As Point\np.y = 21\nTwice p.y\nDebug.Print p.y"),
     " 42 "},
    {"fixed-size fields", "Type Rec\nname As String\nscores(1 To 3) As Long\nEnd Type\n"
                          MAIN("Dim r As Rec\nr.name = \"ann\"\nr.scores(3) = 9\nDebug.Print r.name; LBound(r.scores); UBound(r.scores); r.scores(3)"),
     "ann 1  3  9 "},
    {"a record in a record", POINT "Type Box\nlo As Point\nhi As Point\nEnd Type\n"
                             MAIN("Dim b As Box\nb.hi.x = 5\nb.lo.y = -1\nDebug.Print b.hi.x; b.lo.y; b.lo.x"),
     " 5 -1  0 "},
    {"an array of records", POINT MAIN("Dim pts(2) As Point, i As Integer\nFor i = 0 To 2\npts(i).x = i * 10\nNext\nDebug.Print pts(1).x; pts(2).x; pts(0).y"),
     " 10  20  0 "},
    {"ReDim makes records", POINT MAIN("Dim pts() As Point\nReDim pts(1 To 2)\npts(2).y = 8\nReDim Preserve pts(1 To 3)\npts(3).x = 1\n"
                                       "Debug.Print pts(2).y; pts(3).x; UBound(pts)"),
     " 8  1  3 "},
    {"an element copied out is a copy", POINT MAIN("Dim pts(1) As Point, p As Point\npts(1).x = 4\np = pts(1)\np.x = 9\nDebug.Print pts(1).x; p.x"),
     " 4  9 "},
    {"module records and Public types", "Public Type Item\nqty As Long\nEnd Type\nDim stock(1) As Item\n"
                                        MAIN("stock(1).qty = 12\nDebug.Print stock(1).qty"),
     " 12 "},
    {"a function returning a record", POINT "Function Origin(x As Integer) As Point\nOrigin.x = x\nEnd Function\n"
                                      MAIN("Dim p As Point\np = Origin(6)\nDebug.Print p.x; p.y"),
     " 6  0 "},
    {"an unknown field is refused", POINT MAIN("Dim p As Point\np.z = 1"), "Compile 7: Method or data member not found"},
    {"an element of an array of records passed by reference", POINT "Sub Move(p As Point, d As Integer)\np.x = p.x + d\nEnd Sub\n"
                                                              MAIN("Dim pts(1) As Point\nMove pts(1), 5\nMove pts(1), 5\nDebug.Print pts(1).x; pts(0).x"),
     " 10  0 "},
    {"types that hold each other are refused", "Type A\nb As B\nEnd Type\nType B\na As A\nEnd Type\n" MAIN(""),
     "Compile 1: Circular reference between types"},
    {"an empty type is refused", "Type Nothing2\nEnd Type\n" MAIN(""), "Compile 1: Expected: field declaration"},
    {"TypeName gives the type's name", POINT "Type Box\nlo As Point\nall(1) As Point\nEnd Type\n"
                                       MAIN("Dim p As Point, b(2) As Point, x As Box\n"
                                            "Debug.Print TypeName(p); \" \"; TypeName(b); \" \"; TypeName(b(1)); \" \"; TypeName(x); \" \"; "
                                            "TypeName(x.lo); \" \"; TypeName(x.all); \" \"; TypeName(x.lo.y)"),
     "Point Point() Point Box Point Point() Integer"},
    {"TypeName of a record parameter", POINT "Sub Show(p As Point)\nDebug.Print TypeName(p)\nEnd Sub\n" MAIN("Dim q As Point\nShow q"),
     "Point"},
    {"TypeName still raises its index's error", POINT MAIN("Dim b(2) As Point\nDebug.Print TypeName(b(3))"),
     "Error Run-time error 9: Subscript out of range"},
    {"a record may not be passed ByVal", POINT "Sub Move(ByVal p As Point)\nEnd Sub\n" MAIN(""),
     "Compile 5: User-defined type may not be passed ByVal"},
};
#undef POINT

// Copy and reference are told apart by writing after the transfer: b = a then b.x = 2 must leave
// a.x at 1, while Move pts(1), 5 called twice must leave 10 in the caller's element and 0 in
// pts(0). Inside Origin the function's own name followed by .x means the result record, not
// another call. ReDim Preserve from 1 To 2 up to 1 To 3 keeps pts(2).y at 8 and makes a new record
// for pts(3). TypeName can tell a record's type from its declaration, yet b(3) still has to be
// indexed, so that error 9 is raised.
TEST(VbaPrograms, UserDefinedTypes) { RunPrinted(kTypes, std::size(kTypes)); }

// A record's dynamic array field (v() As Double): sized by ReDim and ReDim
// Preserve of the field, read by UBound, copied with the record, assigned
// from an array and from another record's field, each copy its own.
#define DYN "Private Type T\nv() As Double\nname As String\nEnd Type\n"
// A dynamic field has a state before it is sized, in which UBound raises 9. Erase brings a dynamic
// field back to that state, but on the fixed v(2) it keeps the bounds and sets the elements to
// zero, hence " 2  0 ". The row that assigns s to a.v and a.v to b.v then changes s to 5 and a to
// 6; b must still show 4, so each assignment makes its own copy. ReDim also takes a path with an
// index in front of the field: with i = 2 and n = 3, a(i - 1).v(1 To n) sizes the field of a(1),
// and one statement may size several.
const PrintedCase kDynamicFields[] = {
    {"ReDim of the field", DYN MAIN("Dim x As T: ReDim x.v(2): x.v(2) = 1.5: Debug.Print UBound(x.v); x.v(2)"), " 2  1.5 "},
    {"ReDim Preserve keeps the values", DYN MAIN("Dim x As T\nReDim x.v(1 To 2)\nx.v(2) = 3\nReDim Preserve x.v(1 To 4)\n"
                                                 "Debug.Print LBound(x.v); UBound(x.v); x.v(2); x.v(4)"),
     " 1  4  3  0 "},
    {"a record copied copies its array", DYN MAIN("Dim a As T, b As T\nReDim a.v(1)\na.v(1) = 1\nb = a\nb.v(1) = 2\n"
                                                  "Debug.Print a.v(1); b.v(1)"),
     " 1  2 "},
    {"a field assigned an array and another field", DYN MAIN("Dim a As T, b As T, s() As Double\nReDim s(2)\ns(2) = 4\n"
                                                             "a.v = s\nb.v = a.v\ns(2) = 5\na.v(2) = 6\n"
                                                             "Debug.Print b.v(2); a.v(2); s(2); UBound(b.v)"),
     " 4  6  5  2 "},
    {"a field not yet sized", DYN MAIN("Dim x As T\nDebug.Print UBound(x.v)"), "Error Run-time error 9: Subscript out of range"},
    {"a fixed field is not sized again", "Type F\nv(2) As Double\nEnd Type\n" MAIN("Dim x As F\nReDim x.v(3)"),
     "Compile 6: Array already dimensioned"},
    {"a record passed by reference is sized for its caller",
     DYN "Sub Grow(r As T)\nReDim r.v(3)\nr.v(3) = 7\nEnd Sub\n" MAIN("Dim x As T\nGrow x\nDebug.Print UBound(x.v); x.v(3)"),
     " 3  7 "},
    {"a record inside a record", DYN "Type U\ninner As T\nEnd Type\n" MAIN("Dim u As U, w As U\nReDim u.inner.v(1)\n"
                                                                           "u.inner.v(1) = 4\nw = u\nw.inner.v(1) = 5\n"
                                                                           "Debug.Print u.inner.v(1); w.inner.v(1)"),
     " 4  5 "},
    {"two dimensions", "Type M\nm() As Long\nEnd Type\n" MAIN("Dim x As M\nReDim x.m(1, 2)\nx.m(1, 2) = 6\n"
                                                              "Debug.Print UBound(x.m, 2); x.m(1, 2)"),
     " 2  6 "},
    {"For Each over the field", "Type S\ns() As String\nEnd Type\n" MAIN("Dim x As S, e As Variant, t As String\n"
                                                                         "ReDim x.s(1)\nx.s(0) = \"a\"\nx.s(1) = \"b\"\n"
                                                                         "For Each e In x.s: t = t & e: Next\nDebug.Print t"),
     "ab"},
    {"Erase unsizes the field", DYN MAIN("Dim x As T\nReDim x.v(2)\nErase x.v\nDebug.Print UBound(x.v)"),
     "Error Run-time error 9: Subscript out of range"},
    {"Erase empties a sized field", "Type F\nv(2) As Double\nEnd Type\n" MAIN("Dim x As F\nx.v(1) = 3\nErase x.v\n"
                                                                                  "Debug.Print UBound(x.v); x.v(1)"),
     " 2  0 "},
    {"an element's field sized by its index and bounds", DYN MAIN("Dim a(2) As T, i As Long, n As Long\ni = 2: n = 3\n"
                                                                  "ReDim a(i - 1).v(1 To n), a(i).v((n))\n"
                                                                  "Debug.Print LBound(a(1).v); UBound(a(1).v); UBound(a(2).v)"),
     " 1  3  3 "},
    {"an element of an array of records", DYN MAIN("Dim a(1) As T\nReDim a(1).v(2)\na(1).v(2) = 2.5\n"
                                                   "Debug.Print UBound(a(1).v); a(1).v(2)"),
     " 2  2.5 "},
    {"ReDim Preserve of the records keeps their fields", DYN MAIN("Dim a() As T\nReDim a(0)\nReDim a(0).v(1)\n"
                                                                  "a(0).v(1) = 9\nReDim Preserve a(2)\n"
                                                                  "Debug.Print UBound(a(0).v); a(0).v(1)"),
     " 1  9 "},
    {"the aliquot sequence classifier",
     "Private Type Aliquot\n"
     "  Sequence() As Double\n"
     "  Classification As String\n"
     "End Type\n"
     "Private Function SumPDiv(ByVal n As Double) As Double\n"
     "  Dim j As Double, s As Double\n"
     "  If n < 2 Then Exit Function\n"
     "  s = 1\n"
     "  j = 2\n"
     "  Do While j * j <= n\n"
     "    If n - Int(n / j) * j = 0 Then\n"
     "      s = s + j\n"
     "      If j * j <> n Then s = s + n / j\n"
     "    End If\n"
     "    j = j + 1\n"
     "  Loop\n"
     "  SumPDiv = s\n"
     "End Function\n"
     "Private Function Aliq(ByVal nb As Double) As Aliquot\n"
     "  Dim s() As Double, i As Long, j As Long, hit As Boolean\n"
     "  ReDim s(0)\n"
     "  s(0) = nb\n"
     "  Aliq.Classification = \"non-terminating\"\n"
     "  For i = 1 To 15\n"
     "    ReDim Preserve s(i)\n"
     "    s(i) = SumPDiv(s(i - 1))\n"
     "    If s(i) = 0 Then\n"
     "      Aliq.Classification = \"terminating\"\n"
     "      Exit For\n"
     "    End If\n"
     "    If s(i) = nb Then\n"
     "      Select Case i\n"
     "        Case 1: Aliq.Classification = \"perfect\"\n"
     "        Case 2: Aliq.Classification = \"amicable\"\n"
     "        Case Else: Aliq.Classification = \"sociable\"\n"
     "      End Select\n"
     "      Exit For\n"
     "    End If\n"
     "    If s(i) = s(i - 1) Then\n"
     "      Aliq.Classification = \"aspiring\"\n"
     "      Exit For\n"
     "    End If\n"
     "    hit = False\n"
     "    For j = 1 To i - 2\n"
     "      If s(j) = s(i) Then hit = True\n"
     "    Next\n"
     "    If hit Then\n"
     "      Aliq.Classification = \"cyclic\"\n"
     "      Exit For\n"
     "    End If\n"
     "  Next\n"
     "  Aliq.Sequence = s\n"
     "End Function\n"
     "Sub Main()\n"
     "  Dim result As Aliquot, copy As Aliquot, n As Variant, i As Long, text As String\n"
     "  For Each n In Array(1, 6, 10, 28, 95, 220, 562, 1184, 12496, 12)\n"
     "    result = Aliq(CDbl(n))\n"
     "    copy.Sequence = result.Sequence\n"
     "    copy.Sequence(0) = -1\n"
     "    text = \"\"\n"
     "    For i = 0 To UBound(result.Sequence)\n"
     "      text = text & result.Sequence(i) & \" \"\n"
     "    Next\n"
     "    Debug.Print n & \": \" & result.Classification & \": \" & Trim(text)\n"
     "  Next\n"
     "  Debug.Print copy.Sequence(0); result.Sequence(0)\n"
     "End Sub\n",
     "1: terminating: 1 0|6: perfect: 6 6|10: terminating: 10 8 7 1 0|28: perfect: 28 28|95: aspiring: 95 25 6 6|"
     "220: amicable: 220 284 220|562: cyclic: 562 284 220 284|1184: amicable: 1184 1210 1184|"
     "12496: sociable: 12496 14288 15472 14536 14264 12496|12: terminating: 12 16 15 9 4 3 1 0|-1  12 "},
};
// The longest row builds a sequence in a local array, growing it by ReDim Preserve, and copies it
// into the field of the function's result. For 10 the divisor sums run 8, 7, 1, 0, and a 0 ends it
// as terminating. The test against the start comes before the one against the previous term, since
// 6 passes both and must be perfect. 95 goes 25, 6, 6 and is aspiring; 562 meets 284 again at step
// 3 and is cyclic. The last line, "-1  12 ", shows that writing to copy.Sequence left
// result.Sequence alone.
TEST(VbaPrograms, DynamicArrayFieldsOfRecords) { RunPrinted(kDynamicFields, std::size(kDynamicFields)); }

#undef DYN

// The Mid statement replaces characters in place and never changes the length. "The dog jumps" has
// 13 characters, so from position 5 there is room for 9, and "cow jumped over" is cut to "cow
// jumpe". With a length given, the smaller limit wins: "duck" with 3 writes "duc". LSet and RSet
// take their width from the text the target already holds, so a String has to be filled first;
// both keep the left end of a longer text, giving "123" from "123456". The variable called rset
// shows that the statement's name is special only where the statement can stand.
TEST(VbaPrograms, Statements) { RunPrinted(kStatements, std::size(kStatements)); }
// Several rows read converted bytes back with vbUnicode, because a String of packed bytes cannot
// be compared by eye: "abc" to upper-case bytes and back must print ABC. TypeName is checked next
// to the value, as a Double holding 1.5 would print the same as a Decimal.
TEST(VbaPrograms, ConversionFunctions) { RunPrinted(kFunctions, std::size(kFunctions)); }

// Under a debugging host a failed assertion stops there, as a breakpoint does.
TEST(VbaPrograms, AFailedAssertionBreaksUnderTheDebugger) {
  // One runner serves the whole test: its engine has debug mode set, and its sink takes both the
  // pause callback and the output that is searched below.
  ComRunner run;
  // Debug mode has to be on before Run; without it a failed assertion is passed over, as the
  // Debug.Assert row among the statements expects. The argument is a COM VARIANT_BOOL, whose true
  // value is -1, hence VARIANT_TRUE and not the C++ true.
  run.engine()->SetDebugMode(VARIANT_TRUE);
  // The callback below captures this counter by reference, so it has to live as long as the
  // callback may be called.
  int pauses = 0;
  // The callback is set before Run because the pause happens while Run is still busy; it answers
  // the pause from inside, so the test needs no second thread.
  run.sink()->onYield = [&] {
    ++pauses;
    // Starting from null keeps the later free valid even if the command hands back no text, as
    // SysFreeString accepts a null pointer.
    BSTR t = nullptr;
    // Continue lets the program go on past the failed assertion. The expected "on" is printed by
    // the statement after it, so a pause left without this command would not give the result
    // checked below.
    run.engine()->DebugCommand(&t, kDbgContinue);
    // By COM's rules a BSTR returned through a pointer belongs to the caller, so it is freed at
    // every pause.
    SysFreeString(t);
  };
  // The first assertion holds and the second fails, so one program checks both outcomes. Run's
  // text is just "on": the Break line examined further down arrives through the sink's output and
  // is not part of what the program printed.
  EXPECT_EQ(run.Run(MAIN("Debug.Assert 2 > 1\nDebug.Assert 1 > 2\nDebug.Print \"on\"")), "on");
  // Exactly one pause means that the assertion that holds did not stop, and that after the
  // continue the program ran on freely instead of stopping again at the Print.
  EXPECT_EQ(pauses, 1);
  // This counts reports of a break in the output, separately from the pauses counted by the
  // callback, so a pause without its report, or a report given twice, is noticed.
  int breaks = 0;
  for (const auto& o : run.sink()->output) breaks += o.second == 1 && o.first.rfind("Break [**P1|Main#3]", 0) == 0;
  EXPECT_EQ(breaks, 1);
  // Debug mode is switched off again once the checks are done. The EXPECT macros record a failure
  // and carry on, so this line is reached even when one of them fails.
  run.engine()->SetDebugMode(VARIANT_FALSE);
}

// String * n always holds n characters: a shorter text is padded with blanks,
// a longer one cut; before any assignment it holds n zero characters.
#define REC "Type Rec\ncode As String * 4\nqty As Long\nEnd Type\n"
// The length belongs to the variable, so every way of writing must pad or cut: plain assignment,
// Mid, LSet, a record field and a Static. In the Static row the first call sees length 3 and
// character code 0, the second still length 3 and code 122, the z kept from before. In the REC row
// c.code & "long" is "A1  long", since the stored blanks count, and cutting it to 4 gives "A1  "
// again. That is why both brackets show the same text although c was changed.
const PrintedCase kFixedText[] = {
    {"starts as zero characters", MAIN("Dim s As String * 5\nDebug.Print Len(s); s = String(5, 0)"), " 5 True"},
    {"a shorter text is padded", MAIN("Dim s As String * 5\ns = \"ab\"\nDebug.Print \"[\" & s & \"]\"; Len(s)"), "[ab   ] 5 "},
    {"a longer text is cut", MAIN("Dim s As String * 3\ns = \"abcdef\"\nDebug.Print s"), "abc"},
    {"a number is stored as its text", MAIN("Dim s As String * 4\ns = 12\nDebug.Print \"[\" & s & \"]\""), "[12  ]"},
    {"a module variable", "Dim m As String * 2\n" MAIN("m = \"xyz\"\nDebug.Print m; Len(m)"), "xy 2 "},
    {"a Static one", "Sub Keep()\nStatic k As String * 3\nDebug.Print Len(k); Asc(k);\nk = \"z\"\nEnd Sub\n"
                     MAIN("Keep\nKeep\nDebug.Print"),
     " 3  0  3  122 "},
    {"the declared length beside a plain String", MAIN("Dim f As String * 3, v As String\nf = \"ab\": v = \"ab\"\nDebug.Print Len(f); Len(v)"),
     " 3  2 "},
    {"Mid and LSet keep the length", MAIN("Dim s As String * 4\ns = \"abcd\"\nMid(s, 3) = \"XYZ\"\nDebug.Print s;\nLSet s = \"q\"\nDebug.Print \"[\" & s & \"]\""),
     "abXY[q   ]"},
    {"a record's field", REC MAIN("Dim r As Rec, c As Rec\nDebug.Print Len(r.code);\nr.code = \"A1\"\nc = r\nc.code = c.code & \"long\"\n"
                                  "Debug.Print \"[\" & r.code & \"][\" & c.code & \"]\""),
     " 4 [A1  ][A1  ]"},
    {"a field of a record in an array", REC MAIN("Dim rs(1) As Rec\nrs(1).code = \"toolong\"\nDebug.Print rs(1).code; Len(rs(0).code)"),
     "tool 4 "},
};

// With on a record names the record itself: its fields are read and written in place.
#define POINT "Type Point\nx As Integer\ny As Integer\nEnd Type\n"
const PrintedCase kWithRecord[] = {
    {"fields through With", POINT MAIN("Dim p As Point\nWith p\n.x = 3\n.y = .x * 2\nEnd With\nDebug.Print p.x; p.y"), " 3  6 "},
    {"With an element of an array of records", POINT MAIN("Dim pts(2) As Point\nWith pts(1)\n.x = 7\nEnd With\nDebug.Print pts(1).x; pts(0).x"),
     " 7  0 "},
    {"With a record in a record", POINT "Type Box\nlo As Point\nhi As Point\nEnd Type\n"
                                  MAIN("Dim b As Box\nWith b\n.hi.x = 1\nWith .lo\n.y = 5\nEnd With\nEnd With\nDebug.Print b.hi.x; b.lo.y"),
     " 1  5 "},
    {"With a record parameter", POINT "Sub Shift(p As Point)\nWith p\n.x = .x + 10\nEnd With\nEnd Sub\n"
                                MAIN("Dim q As Point\nq.x = 1\nShift q\nDebug.Print q.x"),
     " 11 "},
    {"an object With inside a record With", POINT MAIN("Dim p As Point, c As New Collection\nWith p\n.x = 2\nWith c\n.Add 4\nEnd With\n"
                                                       ".y = c(1)\nEnd With\nDebug.Print p.x; p.y"),
     " 2  4 "},
    {"a fixed-length field through With", REC MAIN("Dim r As Rec\nWith r\n.code = \"abcdef\"\n.qty = 3\nEnd With\nDebug.Print r.code; r.qty"),
     "abcd 3 "},
    {"a name that is no field", POINT MAIN("Dim p As Point\nWith p\n.z = 1\nEnd With"), "Compile 8: Method or data member not found"},
};
#undef POINT

// CDec makes a Decimal, and arithmetic with one stays Decimal: 96 bits of
// digits with up to 28 decimals, from +-79,228,162,514,264,337,593,543,950,335
// to steps of 0.0000000000000000000000000001.
const PrintedCase kDecimal[] = {
    {"results are Decimals", MAIN("Debug.Print TypeName(CDec(1) + 1.5); TypeName(2 * CDec(3)); TypeName(CDec(1) / 4); TypeName(-CDec(2)); "
                                  "TypeName(\"2\" - CDec(1))"),
     "DecimalDecimalDecimalDecimalDecimal"},
    {"every digit is kept", MAIN("Debug.Print CDec(\"12345678901234567890\") * 1000 + 1"), " 12345678901234567890001 "},
    {"a product of two wide values", MAIN("Debug.Print CDec(\"123456789012\") * CDec(\"98765432109876\")"),
     " 12193263113667971333482512 "},
    {"a product past 28 decimals rounds", MAIN("Debug.Print CDec(\"1.5\") * CDec(\"0.0000000000000000000000000001\")"),
     " 0.0000000000000000000000000002 "},
    {"tenths add up exactly", MAIN("Dim d, i\nd = CDec(0)\nFor i = 1 To 10\nd = d + CDec(\"0.1\")\nNext\nDebug.Print d = 1; d"), "True 1 "},
    {"a third to 28 decimals", MAIN("Debug.Print CDec(1) / 3"), " 0.3333333333333333333333333333 "},
    {"two thirds round the last one", MAIN("Debug.Print CDec(2) / 3"), " 0.6666666666666666666666666667 "},
    {"an exact quotient", MAIN("Debug.Print CDec(1) / 4; CDec(\"7.5\") / CDec(\"0.25\")"), " 0.25  30 "},
    {"the largest value", MAIN("Debug.Print CDec(\"79228162514264337593543950335\") - 0"), " 79228162514264337593543950335 "},
    {"past the largest is an overflow", MAIN("Debug.Print CDec(\"79228162514264337593543950335\") + 1"), "Error Run-time error 6: Overflow"},
    {"the largest with 28 decimals", MAIN("Debug.Print CDec(\"7.9228162514264337593543950335\") * 1"), " 7.9228162514264337593543950335 "},
    {"the smallest step", MAIN("Debug.Print CDec(\"0.0000000000000000000000000001\") * 3"), " 0.0000000000000000000000000003 "},
    {"a quotient below the smallest step is 0", MAIN("Debug.Print CDec(\"0.0000000000000000000000000001\") / 10 = 0"), "True"},
    {"signs", MAIN("Debug.Print CDec(\"-1.5\") * CDec(\"2.25\"); -CDec(\"0.5\") + 2; CDec(3) - CDec(5)"), "-3.375  1.5 -2 "},
    {"a Double and a Decimal", MAIN("Debug.Print CDec(\"100000000000000000000\") + 0.5"), " 100000000000000000000.5 "},
    {"compared exactly", MAIN("Debug.Print CDec(\"0.1\") * 3 = CDec(\"0.3\"); CDec(\"1.0000000000000000000000000001\") > 1; "
                              "CDec(\"-2\") < CDec(\"-1.5\")"),
     "TrueTrueTrue"},
    {"division by zero", MAIN("Debug.Print CDec(1) / 0"), "Error Run-time error 11: Division by zero"},
    {"zero by zero", MAIN("Debug.Print CDec(0) / 0"), "Error Run-time error 6: Overflow"},
    {"Null stays Null", MAIN("Debug.Print IsNull(CDec(1) + Null)"), "True"},
};

// LSet of a record onto one of another type copies its bytes as VBA keeps
// them in memory: fields at offsets aligned to their size (up to 4), String * n
// as n characters, numbers in little-endian order.
const PrintedCase kLSetRecord[] = {
    {"a text split into fields", "Type Whole\nall As String * 8\nEnd Type\nType Parts\nfirst As String * 3\nrest As String * 5\nEnd Type\n"
                                 MAIN("Dim w As Whole, p As Parts\nw.all = \"abcdefgh\"\nLSet p = w\nDebug.Print p.first; \"|\"; p.rest"),
     "abc|defgh"},
    {"fields joined into a text", "Type Whole\nall As String * 8\nEnd Type\nType Parts\nfirst As String * 3\nrest As String * 5\nEnd Type\n"
                                  MAIN("Dim w As Whole, p As Parts\np.first = \"ab\": p.rest = \"cdefg\"\nLSet w = p\nDebug.Print \"[\" & w.all & \"]\""),
     "[ab cdefg]"},
    {"a Long seen as two Integers", "Type One\nv As Long\nEnd Type\nType Pair\nlo As Integer\nhi As Integer\nEnd Type\n"
                                    MAIN("Dim o As One, p As Pair\no.v = 65538\nLSet p = o\nDebug.Print p.lo; p.hi"),
     " 2  1 "},
    {"a Long after a Byte starts at 4", "Type A\nb As Byte\nn As Long\nEnd Type\nType B\nx As Long\ny As Long\nEnd Type\n"
                                        MAIN("Dim a As A, b As B\na.b = 1: a.n = 7\nLSet b = a\nDebug.Print b.x; b.y"),
     " 1  7 "},
    {"records and arrays inside", "Type Letter\nc As String * 1\nEnd Type\nType Outer\nk(1) As Letter\nd As String * 1\nEnd Type\n"
                                  "Type Flat\nall As String * 3\nEnd Type\n"
                                  MAIN("Dim o As Outer, f As Flat\nf.all = \"xyz\"\nLSet o = f\nDebug.Print o.k(0).c; o.k(1).c; o.d"),
     "xyz"},
    {"the same type copies", "Type P\nname As String\nn As Long\nEnd Type\n"
                             MAIN("Dim a As P, b As P\na.name = \"ann\": a.n = 3\nLSet b = a\nDebug.Print b.name; b.n"),
     "ann 3 "},
    {"a String of no fixed length has no bytes to copy", "Type P\nname As String\nEnd Type\nType Q\nx As Long\nEnd Type\n"
                                                         MAIN("Dim p As P, q As Q\nq.x = 1\nOn Error Resume Next\nLSet p = q\n"
                                                              "Debug.Print Err.Number; p.name = \"\""),
     " 13 True"},
    {"nor a Variant", "Type P\nv As Variant\nEnd Type\nType Q\nx As Long\nEnd Type\n" MAIN("Dim p As P, q As Q\nLSet p = q"),
     "Error Run-time error 13: Type mismatch"},
    {"a text onto a record is refused", "Type Q\nx As Long\nEnd Type\n" MAIN("Dim q As Q\nLSet q = \"abcd\""), "Compile 6: Type mismatch"},
};

// The bytes decide what arrives. 65538 is 1 * 65536 + 2, so the low half, stored first, gives lo =
// 2 and hi = 1. In type A the Long starts at offset 4, with three unused bytes after the Byte;
// they must read as zero for b.x to be 1. A short text is padded before it is joined, hence "[ab
// cdefg]". A plain String or a Variant has no such bytes, so between different types it is error
// 13 and the target stays as it was, while two records of the same type are simply copied, Strings
// included.
TEST(VbaPrograms, LSetOfRecords) { RunPrinted(kLSetRecord, std::size(kLSetRecord)); }
// Most texts are printed in brackets or with their Len, because trailing blanks and zero
// characters would not show otherwise. The first row compares with String(5, 0), which tells zero
// characters from blanks; Len alone is 5 for both. The row with f and v gives the same "ab" to
// both kinds of String and expects 3 and 2, so the padding must not spread to a plain String. In
// an array of records the untouched rs(0).code already has length 4.
TEST(VbaPrograms, FixedLengthStrings) { RunPrinted(kFixedText, std::size(kFixedText)); }
// The rows use POINT and REC, two literals of four lines each, and mix record fields, an array
// element, a parameter and an object, so the leading dot is resolved against each kind of target.
// In the first row .y = .x * 2 reads and writes the same record in one statement: 3 is stored
// first and then gives 6. The fixed-length row shows that a write through With still cuts "abcdef"
// to "abcd".
TEST(VbaPrograms, WithOnARecord) { RunPrinted(kWithRecord, std::size(kWithRecord)); }
// Digits beyond the 28th decimal are rounded: 1.5 times the smallest step becomes 2 steps, 2 / 3
// ends in 7, and a tenth of the smallest step becomes 0 without an error. Too large a result does
// raise one: the largest value plus 1 is error 6. Dividing 1 by zero is error 11, but 0 / 0 is
// error 6. Ten additions of 0.1 must equal 1 exactly, which binary Doubles do not manage, and
// 100000000000000000000 + 0.5 must keep its half, so a mixed sum may not be worked out as a
// Double.
TEST(VbaPrograms, DecimalArithmetic) { RunPrinted(kDecimal, std::size(kDecimal)); }
#undef REC

// Larger programs that use the features together.
const PrintedCase kLarger[] = {
    {"records in a collection sorted with GoSub helpers",
     "Function MakeRecord(name As String, qty As Long) As Collection\n"
     "  Dim r As New Collection\n"
     "  r.Add name, \"name\"\n"
     "  r.Add qty, \"qty\"\n"
     "  Set MakeRecord = r\n"
     "End Function\n"
     "Sub Main()\n"
     "  Dim items As New Collection, sorted() As Long, i As Long, j As Long, t As Long, n As Long\n"
     "  items.Add MakeRecord(\"pear\", 7)\n"
     "  items.Add MakeRecord(\"apple\", 12)\n"
     "  items.Add MakeRecord(\"fig\", 3)\n"
     "  items.Add MakeRecord(\"kiwi\", 9), Before:=2\n"
     "  n = items.Count\n"
     "  ReDim sorted(1 To n)\n"
     "  For i = 1 To n: sorted(i) = i: Next\n"
     "  For i = 2 To n\n"
     "    j = i\n"
     "    Do While j > 1\n"
     "      GoSub Compare\n"
     "      If t <= 0 Then Exit Do\n"
     "      GoSub Swap\n"
     "      j = j - 1\n"
     "    Loop\n"
     "  Next\n"
     "  For i = 1 To n\n"
     "    Debug.Print items(sorted(i))(\"name\"), items(sorted(i))(\"qty\")\n"
     "  Next\n"
     "  Exit Sub\n"
     "Compare:\n"
     "  t = items(sorted(j - 1))(\"qty\") - items(sorted(j))(\"qty\")\n"
     "  Return\n"
     "Swap:\n"
     "  t = sorted(j): sorted(j) = sorted(j - 1): sorted(j - 1) = t\n"
     "  Return\n"
     "End Sub\n",
     "fig            3 |pear           7 |kiwi           9 |apple          12 "},
    {"a word count keyed by a collection",
     "Function Words(text As String) As String()\n"
     "  Words = Split(text, \" \")\n"
     "End Function\n"
     "Sub Main()\n"
     "  Dim counts As New Collection, keys As New Collection, w, n As Long\n"
     "  For Each w In Words(\"the cat and the hat and the bat\")\n"
     "    On Error Resume Next\n"
     "    n = counts(w)\n"
     "    If Err.Number = 5 Then\n"
     "      Err.Clear\n"
     "      keys.Add w\n"
     "      n = 0\n"
     "    Else\n"
     "      counts.Remove w\n"
     "    End If\n"
     "    On Error GoTo 0\n"
     "    counts.Add n + 1, w\n"
     "  Next\n"
     "  For Each w In keys\n"
     "    Debug.Print StrConv(w, vbProperCase); counts(w);\n"
     "  Next\n"
     "  Debug.Print\n"
     "End Sub\n",
     "The 3 Cat 1 And 2 Hat 1 Bat 1 "},
    {"a fixed-width report with LSet, RSet and a menu of On GoSub",
     "Sub Main()\n"
     "  Dim col As String, amt As String, k As Long\n"
     "  col = Space(6): amt = Space(5)\n"
     "  For k = 1 To 3\n"
     "    On k GoSub Rent, Food, Misc\n"
     "    Debug.Print col; \"|\"; amt\n"
     "  Next\n"
     "  Exit Sub\n"
     "Rent: LSet col = \"rent\": RSet amt = \"900\": Return\n"
     "Food: LSet col = \"groceries\": RSet amt = \"42\": Return\n"
     "Misc: LSet col = \"misc\": RSet amt = \"7\": Return\n"
     "End Sub\n",
     "rent  |  900|grocer|   42|misc  |    7"},
    {"a price list of fixed-width records with Decimal totals",
     "Type Item\n"
     "  code As String * 4\n"
     "  name As String * 6\n"
     "End Type\n"
     "Type Printed\n"
     "  all As String * 10\n"
     "End Type\n"
     "Function Total(items() As Item, prices, qty As Long)\n"
     "  Dim i As Long\n"
     "  For i = LBound(items) To UBound(items)\n"
     "    If Trim(items(i).code) <> \"\" Then Total = Total + prices(i) * qty\n"
     "  Next\n"
     "End Function\n"
     "Sub Main()\n"
     "  Dim items(2) As Item, line As Printed, i As Long, names, prices, sum\n"
     "  names = Array(\"apple\", \"banana\", \"cherries\")\n"
     "  prices = Array(CDec(\"0.1\"), CDec(\"0.2\"), CDec(\"19.99\"))\n"
     "  For i = 0 To 2\n"
     "    With items(i)\n"
     "      .code = \"A\" & (i + 1)\n"
     "      .name = names(i)\n"
     "    End With\n"
     "  Next\n"
     "  For i = 0 To 2\n"
     "    LSet line = items(i)\n"
     "    Debug.Print \"[\" & line.all & \"]\"\n"
     "  Next\n"
     "  sum = Total(items, prices, 3)\n"
     "  Debug.Print sum; TypeName(sum); sum = CDec(\"60.87\"); TypeName(items(0))\n"
     "End Sub\n",
     "[A1  apple ]|[A2  banana]|[A3  cherri]| 60.87 DecimalTrueItem"},
};

// The sort orders positions, not members: with kiwi put in before 2 the items are pear, kiwi,
// apple, fig, and sorted ends as 4, 1, 2, 3. Compare and Swap share t, so t is tested before Swap
// overwrites it. The word count takes error 5 as a new word; a member's value is changed by Remove
// and a fresh Add, while keys holds the order of first sight. The price list copies code and name,
// 4 + 6 characters, onto one String * 10, and its total is (0.1 + 0.2 + 19.99) * 3 = 60.87,
// compared as a Decimal.
TEST(VbaPrograms, LargerPrograms) { RunPrinted(kLarger, std::size(kLarger)); }

// Spc(n) writes n blanks; Tab(n) moves to column n (the first is 1, below 1
// counts as 1), to column n of the next line when the line is already past
// it; Tab alone moves to the next print zone.
const PrintedCase kSpcTab[] = {
    {"Spc between items", MAIN("Debug.Print \"a\"; Spc(3); \"b\""), "a   b"},
    {"Spc at the start", MAIN("Debug.Print Spc(2); \"x\""), "  x"},
    {"Spc(0) writes nothing", MAIN("Debug.Print \"a\"; Spc(0); \"b\""), "ab"},
    {"Tab to a column", MAIN("Debug.Print \"a\"; Tab(6); \"b\""), "a    b"},
    {"Tab to the column the line is at", MAIN("Debug.Print \"abcde\"; Tab(6); \"f\""), "abcdef"},
    {"Tab to a column already passed goes to the next line", MAIN("Debug.Print \"abcdefgh\"; Tab(3); \"x\""),
     "abcdefgh|  x"},
    {"Tab below 1 is column 1", MAIN("Debug.Print Tab(0); \"x\""), "x"},
    {"Tab alone moves to the next zone", MAIN("Debug.Print \"a\"; Tab; \"b\""), "a             b"},
    {"Tab counts from an open line", MAIN("Debug.Print \"ab\";\nDebug.Print Tab(5); \"c\""), "ab  c"},
    {"Tab with a computed column", MAIN("Dim i\nFor i = 1 To 3\nDebug.Print Tab(i * 2); i\nNext"), "  1 |    2 |      3 "},
    {"a report in columns",
     MAIN("Debug.Print \"Item\"; Tab(10); \"Qty\"\nDebug.Print \"Apple\"; Tab(10); 12\nDebug.Print \"Kiwi\"; Spc(5); 7"),
     "Item     Qty|Apple     12 |Kiwi      7 "},
    {"Spc of a text that is no number", MAIN("Debug.Print Spc(\"x\")"), "Error Run-time error 13: Type mismatch"},
};

// Tab goes to an absolute column, Spc adds to where the line is. After "a" the next column is 2,
// so Tab(6) writes 4 blanks; after "abcde" the line is already at 6 and nothing is written. After
// 8 characters column 3 is behind, so the line ends and two blanks start the next: "abcdefgh|  x".
// In the loop Tab(2) gives one blank, and the number's own leading space makes it two. Columns
// count from the start of an open line, not of the statement, so "ab"; followed by Tab(5) in the
// next Print adds 2 blanks.
TEST(VbaPrograms, SpcAndTabInPrint) { RunPrinted(kSpcTab, std::size(kSpcTab)); }

// name() with empty parentheses is the whole array for an array parameter and
// for a ParamArray too.
const PrintedCase kArrayParams[] = {
    {"UBound of a ParamArray's c()", "Function H(ParamArray c())\nH = UBound(c())\nEnd Function\n" MAIN("Debug.Print H(1, 2, 3)"),
     " 2 "},
    {"For Each over a ParamArray's c()",
     "Function Sum(ParamArray c())\nDim x\nFor Each x In c()\nSum = Sum + x\nNext\nEnd Function\n" MAIN("Debug.Print Sum(1, 2, 3)"),
     " 6 "},
    {"UBound of an array parameter's l()", "Sub S(l() As Integer)\nDebug.Print LBound(l()); UBound(l())\nEnd Sub\n"
                                           MAIN("Dim a(2 To 7) As Integer\nS a"),
     " 2  7 "},
    {"a quick-sort that passes a() along and walks it with For Each",
     "Sub QuickSort(a() As Long, lo As Long, hi As Long)\n"
     "  Dim i As Long, j As Long, p As Long, t As Long\n"
     "  i = lo: j = hi: p = a((lo + hi) \\ 2)\n"
     "  Do While i <= j\n"
     "    Do While a(i) < p: i = i + 1: Loop\n"
     "    Do While a(j) > p: j = j - 1: Loop\n"
     "    If i <= j Then\n"
     "      t = a(i): a(i) = a(j): a(j) = t\n"
     "      i = i + 1: j = j - 1\n"
     "    End If\n"
     "  Loop\n"
     "  If lo < j Then QuickSort a(), lo, j\n"
     "  If i < hi Then QuickSort a(), i, hi\n"
     "End Sub\n"
     "Sub Show(a() As Long)\n"
     "  Dim x\n"
     "  For Each x In a()\n"
     "    Debug.Print x;\n"
     "  Next\n"
     "  Debug.Print\n"
     "End Sub\n" MAIN("Dim v(5) As Long\nv(0) = 5: v(1) = 3: v(2) = 9: v(3) = 1: v(4) = 7: v(5) = 2\n"
                      "QuickSort v(), LBound(v), UBound(v)\nShow v()"),
     " 1  2  3  5  7  9 "},
    {"an element of an array parameter is written through", "Sub Z(a())\na(1) = \"z\"\nEnd Sub\n"
                                                            MAIN("Dim v(1)\nZ v()\nDebug.Print v(1)"),
     "z"},
};

TEST(VbaPrograms, WholeArrayParameters) { RunPrinted(kArrayParams, std::size(kArrayParams)); }

// A String held in a Byte array is its bytes (UTF-16, two to a character);
// StrConv moves between text and the code page's bytes; the B functions count
// and cut bytes.
const PrintedCase kBytes[] = {
    {"StrConv's bytes into a Byte array",
     MAIN("Dim b() As Byte\nb = StrConv(\"AB\", vbFromUnicode)\nDebug.Print LBound(b); UBound(b); b(0); b(1)"), " 0  1  65  66 "},
    {"a String into a Byte array", MAIN("Dim b() As Byte\nb = \"AB\"\nDebug.Print UBound(b); b(0); b(1); b(2); b(3)"),
     " 3  65  0  66  0 "},
    {"an empty String is an empty Byte array", MAIN("Dim b() As Byte\nb = \"\"\nDebug.Print LBound(b); UBound(b)"), " 0 -1 "},
    {"a Byte array into a String", MAIN("Dim b() As Byte, s As String\nb = \"Hi\"\nb(0) = 74\ns = b\nDebug.Print s; Len(s)"),
     "Ji 2 "},
    {"a Byte array of odd length keeps its last byte",
     MAIN("Dim b() As Byte, s As String\nb = StrConv(\"abc\", vbFromUnicode)\ns = b\nDebug.Print LenB(s); StrConv(s, vbUnicode)"),
     " 3 abc"},
    {"StrConv of a Byte array", MAIN("Dim b() As Byte\nReDim b(2)\nb(0) = 72: b(1) = 105: b(2) = 33\nDebug.Print StrConv(b, vbUnicode)"),
     "Hi!"},
    {"CStr of a Byte array", MAIN("Dim b() As Byte\nb = \"ok\"\nDebug.Print CStr(b)"), "ok"},
    {"LenB", MAIN("Dim s As String\ns = \"abc\"\nDebug.Print LenB(s); LenB(\"\"); LenB(StrConv(s, vbFromUnicode))"), " 6  0  3 "},
    {"AscB", MAIN("Debug.Print AscB(\"A\"); AscB(ChrW(&H263A))"), " 65  58 "},
    {"ChrB", MAIN("Debug.Print ChrB(65) & ChrB(0) = \"A\"; LenB(ChrB(200))"), "True 1 "},
    {"ChrB beyond a byte", MAIN("Debug.Print ChrB(256)"), "Error Run-time error 5: Invalid procedure call or argument"},
    {"MidB, LeftB, RightB", MAIN("Debug.Print MidB(\"ABC\", 3, 2); LeftB(\"ABC\", 4); RightB(\"ABC\", 2); MidB(\"ABC\", 5)"), "BABCC"},
    {"InStrB", MAIN("Debug.Print InStrB(\"ABC\", \"C\"); InStrB(\"ABC\", \"B\"); InStrB(4, \"ABAB\", \"A\"); InStrB(\"AB\", \"x\")"),
     " 5  3  5  0 "},
    {"bytes built with ChrB read back", MAIN("Dim s As String\ns = ChrB(72) & ChrB(105)\nDebug.Print LenB(s); StrConv(s, vbUnicode)"),
     " 2 Hi"},
    {"bytes appended one by one", MAIN("Dim s As String, i\nFor i = 65 To 67\ns = s & ChrB(i)\nNext\nDebug.Print LenB(s); StrConv(s, vbUnicode)"),
     " 3 ABC"},
    {"a String variable of odd length given to the B functions",
     "Function Bytes(ByRef s As String)\nBytes = LenB(s) & \" \" & AscB(RightB(s, 1))\nEnd Function\n"
     MAIN("Dim s As String\ns = ChrB(1) & ChrB(2) & ChrB(3)\nDebug.Print Bytes(s); \" \"; LenB(MidB(s, 2))"),
     "3 3  2 "},
    {"AscB of an empty String", MAIN("Debug.Print AscB(\"\")"), "Error Run-time error 5: Invalid procedure call or argument"},
    {"a number into a Byte array is refused", MAIN("Dim b() As Byte\nb = 5"), "Error Run-time error 13: Type mismatch"},
};

// The low byte comes first, so "AB" is 65, 0, 66, 0, and AscB of &H263A is &H3A, which is 58. B
// functions count bytes from 1: the second character starts at byte 3 and the third at 5, which
// gives InStrB's 3 and 5 and makes MidB("ABC", 3, 2) one whole B. A String may hold an odd number
// of bytes, and the last must survive assignment, joining and passing ByRef; code that stores only
// whole characters would turn 3 bytes into 2 or 4. An empty String still gives a sized array, with
// bounds 0 and -1.
TEST(VbaPrograms, ByteArraysAndByteFunctions) { RunPrinted(kBytes, std::size(kBytes)); }

// A string function given a number works on the number's text.
const PrintedCase kNumbersAsText[] = {
    {"StrConv of a Long", MAIN("Dim n As Long\nn = 1000\nDebug.Print Len(StrConv(n, vbUnicode))"), " 8 "},
    {"walking a Long's digits through StrConv and Split",
     MAIN("Dim n As Long, parts, d, total\nn = 4096\nparts = Split(StrConv(n, vbUnicode), Chr(0))\n"
          "For Each d In parts\nIf d <> \"\" Then total = total + CInt(d)\nNext\nDebug.Print UBound(parts); total; parts(2)"),
     " 4  19 9"},
    {"StrConv of a Double in upper case", MAIN("Dim x As Double\nx = 2.5\nDebug.Print StrConv(x, vbUpperCase)"), "2.5"},
    {"StrConv of a Boolean", MAIN("Debug.Print StrConv(True, vbLowerCase)"), "true"},
    {"StrConv of a number to bytes", MAIN("Debug.Print LenB(StrConv(123, vbFromUnicode))"), " 3 "},
    {"the other string functions", MAIN("Dim n As Long\nn = 12345\nDebug.Print Left(n, 2); Mid(n, 3, 2); Right(n, 1); InStr(n, 4); StrReverse(n)"),
     "12345 4 54321"},
    {"LenB of a number's text", MAIN("Dim v\nv = 123\nDebug.Print LenB(v)"), " 6 "},
};

// The number becomes text first and is converted after that. 1000 is "1000", 8 bytes in memory,
// and vbUnicode makes a character of each byte, so Len is 8 with a zero character after each
// digit. Splitting 4096 at Chr(0) therefore gives "4", "0", "9", "6" and an empty last part:
// UBound 4, sum 19, parts(2) = 9. The empty part is why the loop tests d before CInt. LenB of a
// Variant holding 123 counts its text, 3 characters or 6 bytes, not the size of the number.
TEST(VbaPrograms, NumbersGivenToStringFunctions) { RunPrinted(kNumbersAsText, std::size(kNumbersAsText)); }

// The library and its modules qualify its functions and constants.
const PrintedCase kQualified[] = {
    {"functions through their modules",
     MAIN("Debug.Print VBA.Len(\"abc\"); Math.Sqr(16); Strings.Left(\"abc\", 2); Conversion.CStr(5); Interaction.IIf(True, \"y\", \"n\"); "
          "DateTime.Year(#1/2/2024#); Information.IsNumeric(\"12\")"),
     " 3  4 ab5y 2024 True"},
    {"Math.Sqr(2)", MAIN("Debug.Print Math.Sqr(2)"), " 1.4142135623731 "},
    {"the library and a module", MAIN("Debug.Print VBA.Strings.UCase(\"x\"); VBA.Math.Abs(-3)"), "X 3 "},
    {"a constant through the library", MAIN("Debug.Print Len(VBA.vbCrLf); Constants.vbTab = Chr(9)"), " 2 True"},
    {"a $ form", MAIN("Debug.Print TypeName(VBA.Left$(\"abc\", 1))"), "String"},
    {"a Sub of the library called as a statement", MAIN("VBA.Randomize 5\nDebug.Print \"on\""), "on"},
    {"the library's function, not the program's own",
     "Function Left(s, n)\nLeft = \"mine\"\nEnd Function\n" MAIN("Debug.Print Left(\"abc\", 1); VBA.Left(\"abc\", 1)"), "minea"},
};

TEST(VbaPrograms, LibraryQualifiers) { RunPrinted(kQualified, std::size(kQualified)); }

// Format with a pattern keeps every digit of a Decimal; a Single becomes a
// Decimal through the 7 significant digits it holds (a Double through its 15).
const PrintedCase kDecimalDigits[] = {
    {"0.00", MAIN("Debug.Print Format(CDec(\"12345678901234567.89\"), \"0.00\")"), "12345678901234567.89"},
    {"$#,##0.00", MAIN("Debug.Print Format(CDec(\"12345678901234567.89\"), \"$#,##0.00\")"), "$12,345,678,901,234,567.89"},
    {"a half rounds away from zero", MAIN("Debug.Print Format(CDec(\"2.345\"), \"0.00\"); \" \"; Format(CDec(\"-0.125\"), \"0.00\")"),
     "2.35 -0.13"},
    {"28 digits rounded", MAIN("Debug.Print Format(CDec(\"1234567890123456789012345.5\"), \"#,##0\")"),
     "1,234,567,890,123,456,789,012,346"},
    {"percent", MAIN("Debug.Print Format(CDec(\"0.123456789012345678\"), \"0.0000000000000000%\")"), "12.3456789012345678%"},
    {"the negative section", MAIN("Debug.Print Format(CDec(\"-12345678901234567.5\"), \"0;(0)\")"), "(12345678901234568)"},
    {"the zero section", MAIN("Debug.Print Format(CDec(0), \"0;(0);zero\")"), "zero"},
    {"scientific", MAIN("Debug.Print Format(CDec(\"12345678901234567.89\"), \"0.000000000000000000E+00\")"),
     "1.234567890123456789E+16"},
    {"CDec of a Single", MAIN("Debug.Print CStr(CDec(CSng(0.0765))); \" \"; CStr(CDec(CSng(1.1)))"), "0.0765 1.1"},
    {"CDec of a Single variable", MAIN("Dim s As Single\ns = 3.14159\nDebug.Print CStr(CDec(s))"), "3.14159"},
    {"a Single in Decimal arithmetic", MAIN("Dim s As Single\ns = 0.1\nDebug.Print CStr(CDec(1) + s)"), "1.1"},
    {"CDec of a Double keeps 15 digits", MAIN("Debug.Print CStr(CDec(0.1)); \" \"; CStr(CDec(1 / 3))"), "0.1 0.333333333333333"},
};

TEST(VbaPrograms, DecimalDigitsInFormatAndFromSingle) { RunPrinted(kDecimalDigits, std::size(kDecimalDigits)); }

// An open line (a Print ending in ; or ,) is shown when the host's call
// returns, once; inside the call it stays open for the next Print.
TEST(VbaPrograms, AnOpenPrintLineIsDeliveredWhenTheHostsCallReturns) {
  // The same runner is used for every call below on purpose: text or a column left over from one
  // run would show up in the next.
  ComRunner run;
  // The program ends with its line still open, so no later Print closes it; the end of the host's
  // call has to deliver the text.
  EXPECT_EQ(run.Run(MAIN("Debug.Print \"left open\";")), "left open");
  // Finish comes after the line was delivered, which gives a second delivery its chance to happen
  // before the output is read again.
  run.Finish();
  EXPECT_EQ(run.Printed(), "left open");  // not a second time
  // The comma at the end leaves the line open at the next zone, so this text differs from the
  // first one in having blanks to deliver as well. It is kept in a variable because the same
  // program is run twice.
  const std::string twice = MAIN("Debug.Print \"a\", ");
  // The result is 14 characters long, the a and 13 blanks up to the end of the zone: the blanks
  // the comma added are delivered too and not trimmed.
  EXPECT_EQ(run.Run(twice), "a             ");
  // Delivering the line must also put the column back to the start. If the second run went on from
  // column 15, its a would stand in the second zone and the text would differ from the first
  // run's.
  EXPECT_EQ(run.Run(twice), "a             ");  // a fresh line, not the old one continued
  // The end of a called procedure is not the end of the host's call: the line Inner leaves open is
  // continued by Main, giving "xy" and not "x|y".
  EXPECT_EQ(run.Run("Sub Inner()\nDebug.Print \"x\";\nEnd Sub\n" MAIN("Inner\nDebug.Print \"y\"")), "xy");
  // A run that ends in an error delivers the open line as well, and before the error: the a comes
  // first, and the message stands on a line of its own after the |, not joined to the open text.
  EXPECT_EQ(run.Run(MAIN("Debug.Print \"a\";\nError 5")), "a|Error Run-time error 5: Invalid procedure call or argument");
}

}  // namespace
