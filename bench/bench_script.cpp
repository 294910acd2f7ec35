// The script engine against Lua 5.4 on the same programs: an arithmetic
// loop, building a string piece by piece, filling and quick-sorting an array,
// calls of a user function, and calls of a host object's member (through
// IDispatch; in Lua a method written in C). Each pair runs in the same process; compare the times of
// BM_Basic_<x> and BM_Lua_<x>. Both sides compute the same results (checked
// once before timing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/RatioReporter.h"
#include "platform/base/Utf16.h"
#include "platform/com/ComObject.h"
#include "platform/script/Engine.h"
#include "platform/script/VarOps.h"

using namespace vx::script;

namespace {

// Runs five matching programs in the script engine and in Lua within one process and prints their
// time ratios. BasicSide and LuaSide each load their source once and offer the same Run: call a
// function by name with one integer and hand back an integer. Both live in function-local statics
// shared by all the benchmarks. Each Basic benchmark first goes through CheckSame, which aborts
// when the two sides disagree, so the ratios compare equal work.
constexpr int kArithN = 1000000;
// Lua strings are immutable, so its loop copies the growing string at each step: about 10,000 *
// 10,000 / 2 = 50 million characters. Ten times the count means about a hundred times the copying.
constexpr int kBuildN = 10000;
constexpr int kSortN = 50000;
constexpr int kCallN = 1000000;
constexpr int kHostN = 100000;

// Intermediate values stay within a 32-bit Long; the largest is 65535 * 1103 + 12345 = 72,297,450
// in SortTest. None is negative either, which matters because Basic's Mod and Lua's % treat
// negative operands differently. Keep both properties when changing constants, or the results may
// part. SortTest raises an error if the array is not in order.
const char* kBasic = R"(
Option Explicit

Function Arith(ByVal n As Long) As Long
  Dim i As Long, s As Long
  For i = 1 To n
    s = (s + i * 7) Mod 1000003
  Next
  Arith = s
End Function

Function Build(ByVal n As Long) As Long
  Dim i As Long, s As String
  For i = 1 To n
    s = s & Chr(65 + i Mod 26)
  Next
  Build = Len(s)
End Function

Function SortTest(ByVal n As Long) As Long
  Dim a() As Long, i As Long, x As Long
  ReDim a(n - 1)
  x = 12345
  For i = 0 To n - 1
    x = (x * 1103 + 12345) Mod 65536
    a(i) = x
  Next
  QSort a, 0, n - 1
  For i = 1 To n - 1
    If a(i - 1) > a(i) Then Err.Raise 5
  Next
  SortTest = a(0) + a(n - 1)
End Function

Function Inc(ByVal x As Long) As Long
  Inc = (x + 3) Mod 1000003
End Function

Function Calls(ByVal n As Long) As Long
  Dim i As Long, s As Long
  For i = 1 To n
    s = Inc(s)
  Next
  Calls = s
End Function

Function HostCalls(ByVal n As Long) As Long
  Dim i As Long, s As Long
  For i = 1 To n
    s = Host.Add(s, i) Mod 1000003
  Next
  HostCalls = s
End Function

Sub QSort(a, ByVal lo As Long, ByVal hi As Long)
  Dim i As Long, j As Long, p As Long, t As Long
  i = lo: j = hi: p = a((lo + hi) \ 2)
  Do While i <= j
    Do While a(i) < p: i = i + 1: Loop
    Do While a(j) > p: j = j - 1: Loop
    If i <= j Then
      t = a(i): a(i) = a(j): a(j) = t
      i = i + 1: j = j - 1
    End If
  Loop
  If lo < j Then QSort a, lo, j
  If i < hi Then QSort a, i, hi
End Sub
)";

// Mirrors kBasic step by step, including arrays that start at index 0. The five entry points are
// globals because LuaSide::Run looks them up by name; qsort and inc are locals, defined above
// their callers. The pivot index uses //, since / would give a fraction for an odd sum and find no
// element.
const char* kLua = R"(
function arith(n)
  local s = 0
  for i = 1, n do s = (s + i * 7) % 1000003 end
  return s
end

function build(n)
  local s = ""
  for i = 1, n do s = s .. string.char(65 + i % 26) end
  return #s
end

local function qsort(a, lo, hi)
  local i, j = lo, hi
  local p = a[(lo + hi) // 2]
  while i <= j do
    while a[i] < p do i = i + 1 end
    while a[j] > p do j = j - 1 end
    if i <= j then
      a[i], a[j] = a[j], a[i]
      i, j = i + 1, j - 1
    end
  end
  if lo < j then qsort(a, lo, j) end
  if i < hi then qsort(a, i, hi) end
end

local function inc(x) return (x + 3) % 1000003 end

function calls(n)
  local s = 0
  for i = 1, n do s = inc(s) end
  return s
end

function hostcalls(n)
  local s = 0
  for i = 1, n do s = host:add(s, i) % 1000003 end
  return s
end

function sorttest(n)
  local a = {}
  local x = 12345
  for i = 0, n - 1 do
    x = (x * 1103 + 12345) % 65536
    a[i] = x
  end
  qsort(a, 0, n - 1)
  for i = 1, n - 1 do
    if a[i - 1] > a[i] then error("unsorted") end
  end
  return a[0] + a[n - 1]
end
)";

// The host object: Add(a, b) returns a + b, its arguments converted as a host
// written against IDispatch converts them.
class HostObject : public vx::ComObject<HostObject, IDispatch> {
 public:
  // Reports no type information, which leaves lookup by name as the way to reach Add.
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // Answers a single name at a time; a request that also carries argument names is refused.
    if (count != 1 || WStrCmpI(names[0], u"Add") != 0) return DISP_E_UNKNOWNNAME;
    ids[0] = 1;
    return S_OK;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    // The call flags are not looked at, so anything with id 1 and two arguments counts as a call
    // of Add.
    if (id != 1 || !params || params->cArgs != 2) return DISP_E_MEMBERNOTFOUND;
    // Converting into local variants leaves the caller's arguments untouched, and a VT_I4 owns no
    // memory, so neither needs clearing.
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    // Arguments come last to first.
    if (FAILED(VariantChangeType(&a, &params->rgvarg[1], 0, VT_I4)) ||
        FAILED(VariantChangeType(&b, &params->rgvarg[0], 0, VT_I4)))
      return DISP_E_TYPEMISMATCH;
    // A caller that wants no result may pass null, and the sum is then dropped.
    if (result) {
      VariantInit(result);
      result->vt = VT_I4;
      // HostCalls keeps s below 1,000,003 and i at most 100,000, so the sum fits a 32-bit lVal.
      result->lVal = a.lVal + b.lVal;
    }
    return S_OK;
  }
};

struct BasicSide {
  Engine engine;
  BasicSide() {
    auto* host = new HostObject();
    // Registered before the module is loaded, because the source refers to Host.
    engine.AddExtension(u"-Host.", host);
    // Gives up the creator's reference; from here on the object lives by the engine's, and the
    // local pointer must not be used.
    host->Release();
    if (!engine.LoadModuleSource(u"**Bench", Utf8ToUtf16(kBasic))) {
      std::fprintf(stderr, "compile: %d %s\n", engine.ErrorLine(), Utf16ToUtf8(engine.ErrorText()).c_str());
      std::abort();
    }
  }
  long Run(const char* proc, long n) {
    // A procedure is addressed as module, bar, name, such as "**Bench|Arith". The lookup happens
    // once per Run, which is little beside the thousands of steps inside.
    Proc* p = engine.FindProc(u"**Bench|" + Utf8ToUtf16(proc));
    Var arg, result;
    SetI4(arg, n);
    // The null test comes first, so an unknown name goes to the error message and never reaches
    // Call.
    if (!p || !engine.Call(p, &arg, 1, &result)) {
      std::fprintf(stderr, "run %s: %s\n", proc, Utf16ToUtf8(engine.ErrorText()).c_str());
      std::abort();
    }
    int32_t v = 0;
    ToLong(result, &v);
    return v;
  }
};

struct LuaSide {
  lua_State* L;
  LuaSide() : L(luaL_newstate()) {
    luaL_openlibs(L);
    // host:add(a, b), a method written in C.
    lua_newtable(L);
    // The colon in host:add passes the table itself as argument 1, so the two numbers are at 2 and
    // 3. The lambda captures nothing, as it must to convert to a C function pointer.
    lua_pushcfunction(L, [](lua_State* s) -> int {
      lua_pushinteger(s, luaL_checkinteger(s, 2) + luaL_checkinteger(s, 3));
      return 1;
    });
    // Takes the function off the stack and stores it in the table below it; the next call takes
    // the table, leaving the stack empty.
    lua_setfield(L, -2, "add");
    lua_setglobal(L, "host");
    // Running the chunk is what defines the global functions that Run calls.
    if (luaL_dostring(L, kLua) != LUA_OK) std::abort();
  }
  ~LuaSide() { lua_close(L); }
  long Run(const char* fn, long n) {
    lua_getglobal(L, fn);
    lua_pushinteger(L, n);
    // Removes the function and its argument and leaves one result, or an error value on failure.
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) std::abort();
    long v = static_cast<long>(lua_tointeger(L, -1));
    // Without this pop each Run would leave a value behind and the stack would grow with the
    // iterations.
    lua_pop(L, 1);
    return v;
  }
};

// Built on first use. CheckSame touches both sides before a Basic benchmark's loop, which keeps
// compiling out of its timing.
BasicSide& Basic() {
  static BasicSide b;
  return b;
}
LuaSide& Lua() {
  static LuaSide l;
  return l;
}

// Runs each program once untimed and aborts on a mismatch, since a ratio between different results
// would mean nothing.
void CheckSame(const char* basicProc, const char* luaFn, long n) {
  long a = Basic().Run(basicProc, n), b = Lua().Run(luaFn, n);
  if (a != b) {
    std::fprintf(stderr, "%s: Basic %ld, Lua %ld\n", basicProc, a, b);
    std::abort();
  }
}

void BM_Basic_Arith(benchmark::State& state) {
  CheckSame("Arith", "arith", kArithN);
  for (auto _ : state) benchmark::DoNotOptimize(Basic().Run("Arith", kArithN));
}
void BM_Lua_Arith(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Lua().Run("arith", kArithN));
}
void BM_Basic_StringBuild(benchmark::State& state) {
  CheckSame("Build", "build", kBuildN);
  for (auto _ : state) benchmark::DoNotOptimize(Basic().Run("Build", kBuildN));
}
void BM_Lua_StringBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Lua().Run("build", kBuildN));
}
void BM_Basic_Sort(benchmark::State& state) {
  CheckSame("SortTest", "sorttest", kSortN);
  for (auto _ : state) benchmark::DoNotOptimize(Basic().Run("SortTest", kSortN));
}
void BM_Lua_Sort(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Lua().Run("sorttest", kSortN));
}

void BM_Basic_Calls(benchmark::State& state) {
  CheckSame("Calls", "calls", kCallN);
  for (auto _ : state) benchmark::DoNotOptimize(Basic().Run("Calls", kCallN));
}
void BM_Lua_Calls(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Lua().Run("calls", kCallN));
}
// One tenth of the iterations of the plain call test; the Lua side uses the same count, so the
// ratio is unaffected.
void BM_Basic_HostCalls(benchmark::State& state) {
  CheckSame("HostCalls", "hostcalls", kHostN);
  for (auto _ : state) benchmark::DoNotOptimize(Basic().Run("HostCalls", kHostN));
}
void BM_Lua_HostCalls(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Lua().Run("hostcalls", kHostN));
}

}  // namespace

BENCHMARK(BM_Basic_Arith)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Arith)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Basic_StringBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_StringBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Basic_Sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Basic_Calls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Calls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Basic_HostCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_HostCalls)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv, [](const RatioReporter& reporter) {
    // The names must match the registered functions exactly. Each ratio is Basic time over Lua
    // time: 30 ms against 20 ms gives 1.5, right at this row's limit.
    reporter.Row("Basic arithmetic loop (x Lua)", "BM_Basic_Arith", "BM_Lua_Arith", "<= 1.5");
    reporter.Row("Basic quick-sort (x Lua)", "BM_Basic_Sort", "BM_Lua_Sort", "<= 1.5");
    reporter.Row("Basic user function calls (x Lua)", "BM_Basic_Calls", "BM_Lua_Calls", "<= 2");
    reporter.Row("Basic host member via IDispatch (x Lua C method)", "BM_Basic_HostCalls", "BM_Lua_HostCalls", "<= 5");
    // This row carries a dash where the others state an upper limit.
    reporter.Row("Basic string building (x Lua)", "BM_Basic_StringBuild", "BM_Lua_StringBuild", "-");
  });
}
