// The script loader and evaluator over hostile sources: the input is a module
// (UTF-8). It is compiled and its names checked; every procedure found is
// called with arguments of assorted kinds; and the input is also evaluated as
// one expression. One instruction budget for the whole input (heavy statements
// pay for their work) ends endless loops, and lowered limits keep memory small.
// Nothing may crash, hang or leak; errors are the expected outcome.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/script/Engine.h"
#include "platform/script/Limits.h"

using namespace vx::script;

namespace {

void MakeArg(VARIANT& v, int kind) {
  v.llVal = 0;
  switch (kind % 5) {
    case 0:
      v.vt = VT_I4;
      v.lVal = 3;
      break;
    case 1:
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(u"a,b");
      break;
    case 2:
      v.vt = VT_R8;
      v.dblVal = -2.5;
      break;
    case 3:
      v.vt = VT_ERROR;  // an omitted argument
      v.scode = DISP_E_PARAMNOTFOUND;
      break;
    default:
      v.vt = VT_EMPTY;
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    // Small enough that a loop filling an array with long strings stays far below the RSS limit.
    Limits().maxArrayElements = 4096;
    Limits().maxText = 4096;
    return true;
  }();
  (void)init;
  if (size > 8192) return 0;
  const std::u16string src = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));

  Engine engine;
  engine.SetInstructionBudget(50000);
  if (engine.LoadModuleSource(u"**Fuzz", src)) {
    engine.CheckNames(u"");
    Module* m = engine.FindModule(u"**Fuzz");
    std::vector<Proc*> procs;
    for (auto& p : m->procs) procs.push_back(p.get());
    int kind = 0;
    for (Proc* p : procs) {
      // Too few, exactly enough and a few too many arguments.
      for (int extra : {-1, 0, 2}) {
        int n = static_cast<int>(p->params.size()) + extra;
        if (n < 0) continue;
        std::vector<VARIANT> args(static_cast<size_t>(n));
        for (auto& a : args) MakeArg(a, kind++);
        Var result;
        engine.Call(p, args.data(), n, &result);
        for (auto& a : args) VariantClear(&a);
      }
    }
  }
  std::u16string out;
  engine.Evaluate(src, &out);
  return 0;
}
