// The engine library as an in-process server: its 38 classes in their order,
// the keys its registration writes, and its type library read back through
// the type-information interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/script/EnvObjectMap.h"
#include "engine/script/EnvTypeLib.h"
#include "platform/base/Utf16.h"
#include "platform/com/Com.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"

namespace {

// What the tests expect of one class: nn is the last byte of its CLSID, creatable its can-create
// flag in the type library, and itf the name of its default interface.
struct ClassRow {
  const char16_t* name;
  BYTE nn;
  bool creatable;
  const char16_t* itf;
};

// The class table, in object-map order.
const ClassRow kTable[] = {
    {u"vbaApp", 0x02, false, u"_vbaApp"},           {u"vbaBase", 0x03, false, u"_vbaBase"},
    {u"vbaCell", 0x13, false, u"_vbaCell"},         {u"Chart", 0x04, true, u"_Chart"},
    {u"vbaColumn", 0x14, false, u"_vbaColumn"},     {u"DataRecord", 0x05, true, u"_DataRecord"},
    {u"vbaDB", 0x06, false, u"_vbaDB"},             {u"vbaDevice", 0x07, true, u"_vbaDevice"},
    {u"DeviceObject", 0x08, true, u"_DeviceObject"}, {u"EmbeddedProc", 0x0A, true, u"_EmbeddedProc"},
    {u"EmbeddedParam", 0x09, false, u"_EmbeddedParam"}, {u"vbaERP", 0x0B, false, u"_vbaERP"},
    {u"vbaErr", 0x0C, false, u"_vbaErr"},           {u"vbaFieldEvents", 0x0D, true, u"_vbaFieldEvents"},
    {u"vbaFormEvents", 0x0E, true, u"_vbaFormEvents"}, {u"vbaMenuStrip", 0x25, false, u"_vbaMenuStrip"},
    {u"vbaPrinter", 0x0F, false, u"_vbaPrinter"},   {u"vbaPrompt", 0x10, false, u"_vbaPrompt"},
    {u"vbaPromptFont", 0x11, false, u"_vbaPromptFont"}, {u"vbaPromptImage", 0x15, false, u"_vbaPromptImage"},
    {u"vbaPromptLabel", 0x16, false, u"_vbaPromptLabel"}, {u"vbaPromptList", 0x17, false, u"_vbaPromptList"},
    {u"SearchList", 0x18, true, u"_SearchList"},    {u"vbaServer", 0x19, false, u"_vbaServer"},
    {u"vbaSIP", 0x1A, false, u"_vbaSIP"},           {u"vbaSM", 0x1B, true, u"_vbaSM"},
    {u"Socket", 0x1C, true, u"_Socket"},            {u"vbaSP", 0x1D, false, u"_vbaSP"},
    {u"StoredParam", 0x1E, false, u"_StoredParam"}, {u"StoredProc", 0x1F, true, u"_StoredProc"},
    {u"vbaSystem", 0x20, false, u"_vbaSystem"},     {u"vbaSystemEvents", 0x21, true, u"_vbaSystemEvents"},
    {u"vbaTM", 0x22, false, u"_vbaTM"},             {u"vbaUI", 0x23, false, u"_vbaUI"},
    {u"JDEProcOpt", 0x27, true, u"_vbaJDEProcOpt"}, {u"WEB", 0x24, true, u"_WEB"},
    {u"vbaSmtp", 0x26, false, u"_vbaSmtp"},         {u"ioMC", 0x01, true, u"IioMC"},
};

// Writes nn as two upper-case hex digits at the end of the fixed part: 0x1B gives hex[1] and
// hex[11], so the text ends in "1B}". The result is compared as text, so the case of the digits
// matters.
std::u16string ClsidText(BYTE nn) {
  const char16_t* hex = u"0123456789ABCDEF";
  std::u16string s = u"{5E2A7C31-0500-4D43-006D-0000000000";
  s += hex[nn >> 4];
  s += hex[nn & 15];
  return s + u"}";
}

// Reads a value under HKEY_CLASSES_ROOT, the key's default value when name is null. A failed read
// gives "<missing>", which can't be confused with a value that is there but empty.
std::u16string Reg(const std::u16string& key, const WCHAR* name = nullptr) {
  std::u16string out;
  if (!vx::RegGetString(HKEY_CLASSES_ROOT, key.c_str(), name, out)) return u"<missing>";
  return out;
}

// For keys that matter by being there, whether or not they have a default value; Reg could not
// tell a key without a value from no key.
bool KeyExists(const std::u16string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

std::string N(const std::u16string& s) { return Utf16ToUtf8(s); }

TEST(EnvObjectMap, HoldsTheThirtyEightClassesInOrder) {
  auto classes = vexloenv::EnvClasses();
  // Must stop the test on a mismatch, because the loop uses the same index for both tables.
  ASSERT_EQ(classes.size(), std::size(kTable));
  for (size_t i = 0; i < classes.size(); ++i) {
    SCOPED_TRACE(N(kTable[i].name));
    EXPECT_EQ(std::u16string(classes[i].desc->name), kTable[i].name);
    EXPECT_EQ(vx::GuidToString(classes[i].desc->clsid), ClsidText(kTable[i].nn));
  }
}

TEST(EnvObjectMap, UnusedNumberTwelveIsNotAvailable) {
  // The hex number 12 is the one gap between 0x01 and 0x27: 39 numbers, 38 classes.
  CLSID twelve = "5E2A7C31-0500-4D43-006D-000000000012"_guid;
  // Starts as a non-null pointer, so the check below proves that the failing call cleared it.
  void* factory = reinterpret_cast<void*>(1);
  // 0x80040111 is CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(vexloenv::GetClassObject(twelve, IID_IClassFactory, &factory), static_cast<HRESULT>(0x80040111));
  EXPECT_EQ(factory, nullptr);
  // Every class of the map answers with a factory.
  for (const ClassRow& row : kTable) {
    vx::ComPtr<IClassFactory> f;
    // This includes the rows whose creatable is false: that flag is about the type library's
    // description, not about whether a factory can be had.
    EXPECT_EQ(vexloenv::GetClassObject(vexloenv::EnvClsid(row.nn), IID_IClassFactory, f.PutVoid()), S_OK)
        << N(row.name);
  }
}

TEST(EnvObjectMap, TheModuleRegistersEveryClassAndKeepsItsKeys) {
  HMODULE lib = LoadLibraryW(u"VexloEnv.dll");
  ASSERT_NE(lib, nullptr);
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllUnregisterServer"));
  auto getClass = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(lib, "DllGetClassObject"));
  // The three exports are called through these pointers, so a missing one has to end the test
  // here.
  ASSERT_TRUE(reg && unreg && getClass);
  // Registration has to run first, since everything read from the registry below is what it wrote.
  ASSERT_EQ(reg(), S_OK);

  for (const ClassRow& row : kTable) {
    SCOPED_TRACE(N(row.name));
    std::u16string name = row.name;
    // Only the class key of JDEProcOpt carries another description; its ProgIDs carry its name.
    std::u16string named = name + u" Class";
    std::u16string description = (name == u"JDEProcOpt" ? u"vbaProcOpt" : name) + u" Class";
    // For vbaErr the two names are "VexloEnv.vbaErr.1" and "VexloEnv.vbaErr". Both lead to the
    // same CLSID, CurVer leads from the second to the first, and the class key names both.
    std::u16string progId = u"VexloEnv." + name + u".1";
    std::u16string viProgId = u"VexloEnv." + name;
    std::u16string key = u"CLSID\\" + ClsidText(row.nn);
    EXPECT_EQ(Reg(progId), named);
    EXPECT_EQ(Reg(progId + u"\\CLSID"), ClsidText(row.nn));
    EXPECT_EQ(Reg(viProgId), named);
    EXPECT_EQ(Reg(viProgId + u"\\CLSID"), ClsidText(row.nn));
    EXPECT_EQ(Reg(viProgId + u"\\CurVer"), progId);
    EXPECT_EQ(Reg(key), description);
    EXPECT_EQ(Reg(key + u"\\ProgID"), progId);
    EXPECT_EQ(Reg(key + u"\\VersionIndependentProgID"), viProgId);
    EXPECT_TRUE(KeyExists(key + u"\\Programmable"));
    // The library's full path, as a client loads it (it was loaded from the install folder).
    EXPECT_EQ(Reg(key + u"\\InprocServer32"), u"\\Program Files\\Vexlo5\\VexloEnv.dll");
    // No threading model is written; COM then takes the class as one for the process's main
    // single-threaded apartment.
    EXPECT_EQ(Reg(key + u"\\InprocServer32", u"ThreadingModel"), u"<missing>");
    EXPECT_EQ(Reg(key + u"\\TypeLib"), u"{5E2A7C31-0500-4D43-006D-000000000000}");
  }
  // The type library: its version key, the file under its locale, flags and
  // help folder, and every interface pointing back at it.
  const std::u16string typeLib = u"TypeLib\\{5E2A7C31-0500-4D43-006D-000000000000}\\1.0";
  EXPECT_EQ(Reg(typeLib), u"Vexlo Mobile Environment");
  // The locale key is in hex: 409 is 1033, the lcid that the library's own attributes report.
  EXPECT_EQ(Reg(typeLib + u"\\409\\win32"), u"\\Program Files\\Vexlo5\\VexloEnv.dll");
  EXPECT_EQ(Reg(typeLib + u"\\FLAGS"), u"0");
  EXPECT_EQ(Reg(typeLib + u"\\HELPDIR"), u"\\Program Files\\Vexlo5");
  for (const char16_t* itf : {u"{5E2A7C31-0500-7662-6153-4D0000000000}|_vbaSM",
                              u"{5E2A7C31-0500-7662-6156-616C00000000}|_vbaJDEProcOpt",
                              u"{5E2A7C31-0500-4D43-006D-100000000002}|_IioMCEvents"}) {
    const std::u16string pair = itf;
    // Each entry is "key|name": the part before the bar, braces included, is the key under
    // Interface, the part after it the expected default value.
    const std::u16string key = u"Interface\\" + pair.substr(0, pair.find(u'|'));
    SCOPED_TRACE(N(key));
    EXPECT_EQ(Reg(key), pair.substr(pair.find(u'|') + 1));
    EXPECT_EQ(Reg(key + u"\\TypeLib"), u"{5E2A7C31-0500-4D43-006D-000000000000}");
    EXPECT_EQ(Reg(key + u"\\TypeLib", u"Version"), u"1.0");
  }
  // The registered path leads a client back to this very library.
  HMODULE again = LoadLibraryW(Reg(u"CLSID\\" + ClsidText(0x1B) + u"\\InprocServer32").c_str());
  // Loading a module that is already in the process returns the same handle and raises its count,
  // so the extra load is paired with its own FreeLibrary.
  EXPECT_EQ(again, lib);
  if (again) FreeLibrary(again);
  CLSID clsid{};
  // Goes from the name without a version to the CLSID through the keys written above, as a client
  // would.
  ASSERT_EQ(CLSIDFromProgID(u"VexloEnv.vbaPrompt", &clsid), S_OK);
  EXPECT_EQ(clsid, vexloenv::EnvClsid(0x10));

  // Unregistering is not offered: every key stays.
  EXPECT_EQ(unreg(), E_NOTIMPL);
  // One ProgID from the middle of the table stands for the rest.
  EXPECT_EQ(Reg(u"VexloEnv.vbaErr\\CLSID"), ClsidText(0x0C));

  void* factory = reinterpret_cast<void*>(1);
  // The exported entry point has to refuse the gap in the numbering just as the internal
  // GetClassObject does, clearing the pointer too.
  EXPECT_EQ(getClass("5E2A7C31-0500-4D43-006D-000000000012"_guid, IID_IClassFactory, &factory),
            static_cast<HRESULT>(0x80040111));
  EXPECT_EQ(factory, nullptr);

  // Two requests for one class get its one factory; while a client holds it
  // the library stays, and the factory the library keeps for itself does not hold it.
  auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  // Plain pointers, so that each reference is given back at a visible point between the two
  // DllCanUnloadNow calls.
  IClassFactory* first = nullptr;
  IClassFactory* second = nullptr;
  ASSERT_EQ(getClass(vexloenv::EnvClsid(0x1B), IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(getClass(vexloenv::EnvClsid(0x1B), IID_IClassFactory, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(canUnload(), S_FALSE);
  // Both requests added a reference to the same factory, so both must be released before the
  // library may report that it can go.
  first->Release();
  second->Release();
  EXPECT_EQ(canUnload(), S_OK);
  // Comes last, as reg, unreg, getClass and canUnload all point into the library.
  FreeLibrary(lib);
}

// ---- The type library ---------------------------------------------------------------

std::u16string NameOf(ITypeInfo* t, MEMBERID id = MEMBERID_NIL) {
  // With the default id this is the name of the type itself, otherwise that of one member. The
  // string belongs to the caller and is freed after copying; if the call gives none, the result is
  // empty, and SysFreeString accepts null.
  BSTR name = nullptr;
  t->GetDocumentation(id, &name, nullptr, nullptr, nullptr);
  std::u16string s = name ? name : u"";
  SysFreeString(name);
  return s;
}

// Walks the library from the start and compares names exactly. An unknown name gives an empty
// pointer, so callers check the result before they use it.
vx::ComPtr<ITypeInfo> Find(ITypeLib* lib, const std::u16string& name) {
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    vx::ComPtr<ITypeInfo> t;
    lib->GetTypeInfo(i, t.Put());
    if (t && NameOf(t.Get()) == name) return t;
  }
  return {};
}

// "DISPID name kind" for each member, as the table lists them.
std::vector<std::string> Members(ITypeInfo* t) {
  // Stays null if the attributes can't be had; the loop then doesn't run and the list is empty.
  TYPEATTR* a = nullptr;
  t->GetTypeAttr(&a);
  std::vector<std::string> out;
  for (UINT i = 0; a && i < a->cFuncs; ++i) {
    FUNCDESC* fd = nullptr;
    t->GetFuncDesc(i, &fd);
    // Whatever is neither a property get nor a property put is listed as a method.
    const char* kind = fd->invkind == INVOKE_PROPERTYGET   ? "get"
                       : fd->invkind == INVOKE_PROPERTYPUT ? "put"
                                                          : "method";
    // Gives texts like "7 LogOn method/4". The number after the slash counts all parameters, for a
    // put the new value too, which is why UserProperty is get/1 but put/2.
    out.push_back(std::to_string(fd->memid) + " " + N(NameOf(t, fd->memid)) + " " + kind + "/" +
                  std::to_string(fd->cParams));
    // Each description goes back to the type information that handed it out, after the text has
    // been built from it.
    t->ReleaseFuncDesc(fd);
  }
  if (a) t->ReleaseTypeAttr(a);
  return out;
}

TEST(EnvTypeLib, DescribesTheLibraryItsClassesAndTheirDefaultInterfaces) {
  vx::ComPtr<ITypeLib> lib;
  ASSERT_EQ(vx::GetTypeLib(kVexloEnvLib, lib.Put()), S_OK);
  TLIBATTR* la = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
  EXPECT_EQ(la->guid, LIBID_VexloEnvLib);
  EXPECT_EQ(la->wMajorVerNum, 1);
  EXPECT_EQ(la->wMinorVerNum, 0);
  EXPECT_EQ(la->lcid, 1033u);
  // The attributes belong to the library and are returned to it once the last field has been read.
  lib->ReleaseTLibAttr(la);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own name and description instead of those of one of its types.
  lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  EXPECT_EQ(std::u16string(name), u"VexloEnvLib");
  EXPECT_EQ(std::u16string(doc), u"Vexlo Mobile Environment");
  SysFreeString(name);
  SysFreeString(doc);
  // 47 dispatch interfaces, 38 classes, 65 enumerations.
  int itfs = 0, classes = 0, enums = 0;
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    TYPEKIND k{};
    lib->GetTypeInfoType(i, &k);
    // Each comparison adds 1 or 0, so one pass counts the three kinds.
    itfs += k == TKIND_DISPATCH;
    classes += k == TKIND_COCLASS;
    enums += k == TKIND_ENUM;
  }
  EXPECT_EQ(itfs, 47);
  EXPECT_EQ(classes, 38);
  EXPECT_EQ(enums, 65);

  for (const ClassRow& row : kTable) {
    SCOPED_TRACE(N(row.name));
    vx::ComPtr<ITypeInfo> cls;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(vexloenv::EnvClsid(row.nn), cls.Put()), S_OK);
    EXPECT_EQ(NameOf(cls.Get()), row.name);
    TYPEATTR* a = nullptr;
    cls->GetTypeAttr(&a);
    // Only the flag is compared: classes marked false are in the library as well, but a client is
    // told not to create them directly.
    EXPECT_EQ((a->wTypeFlags & TYPEFLAG_FCANCREATE) != 0, row.creatable);
    cls->ReleaseTypeAttr(a);
    HREFTYPE ref = 0;
    // Implemented interface 0 is the class's default one. It is reached in two steps, first a
    // reference number and then the type information behind it.
    ASSERT_EQ(cls->GetRefTypeOfImplType(0, &ref), S_OK);
    vx::ComPtr<ITypeInfo> itf;
    ASSERT_EQ(cls->GetRefTypeInfo(ref, itf.Put()), S_OK);
    EXPECT_EQ(NameOf(itf.Get()), row.itf);
    // Every interface names the library that holds it, the engine object's too.
    vx::ComPtr<ITypeLib> holder;
    UINT index = 0;
    EXPECT_EQ(itf->GetContainingTypeLib(holder.Put(), &index), S_OK);
  }
  // These classes also raise events. Their second interface, index 1, is marked as source: the
  // object calls it, and the client implements it.
  for (const char16_t* source : {u"ioMC", u"DeviceObject", u"Socket"}) {
    vx::ComPtr<ITypeInfo> cls = Find(lib.Get(), source);
    ASSERT_TRUE(cls);
    INT flags = 0;
    EXPECT_EQ(cls->GetImplTypeFlags(1, &flags), S_OK) << N(source);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE) << N(source);
  }
}

TEST(EnvTypeLib, ListsTheMembersAndDispidsOfTheBuiltClasses) {
  vx::ComPtr<ITypeLib> lib;
  ASSERT_EQ(vx::GetTypeLib(kVexloEnvLib, lib.Put()), S_OK);
  struct Expect {
    const char16_t* itf;
    std::vector<std::string> members;
  };
  // The lists are compared whole and in order, so a member that is added, dropped, renumbered or
  // moved makes its row fail. A property that can be read and written has two entries with one
  // DISPID.
  const Expect expected[] = {
      {u"_vbaErr",
       {"1 AddError method/3", "2 Clear method/0", "3 Count get/0", "4 Description get/1", "5 NativeError get/1",
        "6 Number get/1", "8 IpAddress get/0", "9 UserName get/0", "10 AppName get/0", "11 DevGUID get/0",
        "101 ActiveUser method/4", "104 GetEnv method/6"}},
      {u"_vbaSystemEvents",
       {"1 OnConnect method/0", "2 OnDisconnect method/0", "3 OnLocale method/1", "4 OnMenu method/1",
        "5 Initialize method/0", "6 Terminate method/0", "7 InRange method/0", "8 OutOfRange method/0"}},
      {u"_vbaDB",
       {"1 BeginTrans method/1", "2 CommitTrans method/1", "3 Count method/1", "4 Execute method/3",
        "5 Extract method/4", "6 LogOff method/1", "7 LogOn method/4", "8 MakeList method/5",
        "9 OpenResultset method/3", "10 RedirectDataSource method/2", "11 RollbackTrans method/1",
        "12 SaveBitmap method/4", "13 UseDataSource method/1"}},
      {u"_vbaApp",
       {"5 Locale get/0", "5 Locale put/1", "6 PromptNo get/0", "6 PromptNo put/1", "7 TimerEnabled get/0",
        "7 TimerEnabled put/1", "8 TimerInterval get/0", "8 TimerInterval put/1", "9 User get/0", "9 User put/1",
        "10 UserProperty get/1", "10 UserProperty put/2", "21 CallForm method/4", "22 CallMacro method/3",
        "23 CallMenu method/1", "24 ChangeLoginForm method/1", "25 ChangeUserPassword method/2",
        "26 ClearValues method/1", "27 ClientType method/0", "28 ConnAvailable method/1",
        "30 ExecuteMenuSelection method/1", "31 ExitSession method/0", "32 ExitForm method/0",
        "33 GetInput method/3", "34 GetValue method/2", "35 IpAddress method/0", "36 LogError method/3",
        "37 MakeList method/4", "38 MsgBox method/5", "39 PromptCount method/0", "40 SendChar method/1",
        "41 SendKey method/1", "42 SetDisplay method/3", "43 SetFocus method/3", "44 SetMenu method/1",
        "46 SetValue method/3", "47 ShowList method/2", "48 Sleep method/1", "49 GetString method/2",
        "50 Balloon method/2", "51 LogErrorEx method/4"}},
      {u"_vbaBase",
       {"3 VxPrompt get/1", "3 VxPrompt put/2", "11 DCount method/2", "12 Del method/4", "13 Ext method/4",
        "14 FixLeft method/3", "15 FixRight method/3", "16 LField method/4", "17 RField method/4",
        "18 Ins method/5", "19 Locate method/5", "20 LocateAdd method/3", "21 LocateDel method/3",
        "22 Rep method/5", "23 SetDataMark method/0", "24 SQLNum method/1"}},
      {u"_vbaTM",
       {"1 QueueName get/0", "2 SeqNo get/0", "3 MacroName get/0", "4 AbortTrans method/0", "5 GetItems method/4",
        "6 GetItemsEx method/2", "7 MoveQueue method/2", "8 QueueMacro method/2", "9 CheckStatus method/2"}},
      {u"_DataRecord",
       {"1 Param get/2", "1 Param put/3", "2 AddNew method/0", "3 Clear method/0", "4 IsEOF method/0",
        "5 MoveFirst method/0", "6 MoveNext method/0", "7 MovePrevious method/0", "8 MoveLast method/0",
        "9 MoveTo method/1", "10 ParamCount method/0", "11 ParamName method/1", "12 RowCount method/0",
        "13 SchemaId method/0", "200 Init method/1"}},
  };
  for (const Expect& e : expected) {
    vx::ComPtr<ITypeInfo> t = Find(lib.Get(), e.itf);
    // An interface that isn't found must stop the test, as Members uses the pointer at once.
    ASSERT_TRUE(t) << N(e.itf);
    EXPECT_EQ(Members(t.Get()), e.members) << N(e.itf);
  }
  // The field events: sixteen, the form events eighteen, numbered from 1.
  vx::ComPtr<ITypeInfo> field = Find(lib.Get(), u"_vbaFieldEvents");
  vx::ComPtr<ITypeInfo> form = Find(lib.Get(), u"_vbaFormEvents");
  ASSERT_TRUE(field && form);
  auto f = Members(field.Get());
  auto m = Members(form.Get());
  // The sizes are asserted first because fixed positions are read below. Numbering starts at 1, so
  // the member at index 15 has DISPID 16.
  ASSERT_EQ(f.size(), 16u);
  ASSERT_EQ(m.size(), 18u);
  EXPECT_EQ(f[15], "16 AfterCellEdit method/4");
  EXPECT_EQ(m[7], "8 OnEnter method/3");
  EXPECT_EQ(m[17], "18 Unload method/0");
}

TEST(EnvTypeLib, EnumerationsCarryTheirConstants) {
  vx::ComPtr<ITypeLib> lib;
  ASSERT_EQ(vx::GetTypeLib(kVexloEnvLib, lib.Put()), S_OK);
  struct Const {
    const char16_t* e;
    const char16_t* name;
    LONG value;
  };
  const Const consts[] = {
      {u"DISPLAY_MODE", u"GUI_MODE", 1},          {u"enFieldType", u"vxButtonList", 21},
      {u"enMsgBoxTypes", u"vbInformation", 64},  {u"enMsgBoxValues", u"vbNo", 7},
      {u"enMacroResults", u"MacroSucceeded", 8}, {u"enVxVK", u"vkF24", 0x10087},
      {u"enKeyCodeConstants", u"vbKeyF1", 112},  {u"enErrorCategory", u"catTrace", 5},
      {u"enColAlign", u"CenterRight", 6},        {u"enKeyBoardMode", u"kbHide", 11},
  };
  for (const Const& c : consts) {
    vx::ComPtr<ITypeInfo> t = Find(lib.Get(), c.e);
    ASSERT_TRUE(t) << N(c.e);
    TYPEATTR* a = nullptr;
    t->GetTypeAttr(&a);
    // Tells a constant that is missing from one that is there with another value; the two fail
    // with different checks.
    bool found = false;
    for (UINT i = 0; i < a->cVars; ++i) {
      VARDESC* vd = nullptr;
      t->GetVarDesc(i, &vd);
      if (NameOf(t.Get(), vd->memid) == c.name) {
        found = true;
        // A constant's value is held in a VARIANT, read here as a long.
        EXPECT_EQ(vd->lpvarValue->lVal, c.value) << N(c.name);
      }
      t->ReleaseVarDesc(vd);
    }
    t->ReleaseTypeAttr(a);
    EXPECT_TRUE(found) << N(c.name);
  }
  // The loop above has already asserted that this enumeration exists, so the pointer is used
  // without another check.
  vx::ComPtr<ITypeInfo> keys = Find(lib.Get(), u"enKeyCodeConstants");
  TYPEATTR* a = nullptr;
  keys->GetTypeAttr(&a);
  EXPECT_EQ(a->cVars, 100);
  keys->ReleaseTypeAttr(a);
}

// The prompt classes' members in DISPID order, each property with its get
// and put; the parts are read-only (their puts are refused at run time).
std::vector<std::string> Props(std::initializer_list<std::pair<int, const char*>> props, bool put = true) {
  // The pair {0, "Text"} gives "0 Text get/0" and "0 Text put/1"; with put false only the first is
  // made. It suits properties without an index, since the parameter counts are fixed.
  std::vector<std::string> out;
  for (const auto& [id, name] : props) {
    out.push_back(std::to_string(id) + " " + name + " get/0");
    if (put) out.push_back(std::to_string(id) + " " + name + " put/1");
  }
  return out;
}

TEST(EnvTypeLib, ListsThePromptClassesMembersAndDispids) {
  vx::ComPtr<ITypeLib> lib;
  ASSERT_EQ(vx::GetTypeLib(kVexloEnvLib, lib.Put()), S_OK);
  // Takes the first list by value, so it can extend and return its own copy.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Built in pieces because the comparison depends on order: the properties without a put,
  // FieldId, Index, PageNo and Type, need calls of their own at their place in the DISPID
  // sequence. Numbers that are left out, such as 25, have no member.
  std::vector<std::string> prompt = Props({{0, "Text"}, {1, "Align"}, {2, "Autosize"}, {3, "BackColor1"},
                                           {4, "BackColor2"}, {5, "BackGradient"}, {6, "BorderStyle"}, {7, "Caption"},
                                           {8, "Checked"}, {9, "Defaults"}, {10, "DisplayOnly"}, {11, "Edits"},
                                           {12, "ErrMsg"}});
  prompt = join(prompt, Props({{13, "FieldId"}}, false));
  prompt = join(prompt, Props({{14, "ForeColor"}, {15, "Format"}, {16, "Height"}}));
  prompt = join(prompt, Props({{17, "Index"}}, false));
  prompt = join(prompt, Props({{18, "Left"}}));
  prompt = join(prompt, Props({{19, "PageNo"}}, false));
  prompt = join(prompt, Props({{20, "Password"}, {21, "Required"}, {22, "ScrollBars"}, {23, "SelLength"},
                               {24, "SelStart"}, {26, "Top"}}));
  prompt = join(prompt, Props({{27, "Type"}}, false));
  prompt = join(prompt, Props({{28, "ValTable"}, {29, "ValField"}, {30, "Visible"}, {31, "Width"},
                               {32, "KeyBoardMode"}, {41, "Label"}, {42, "List"}, {43, "Image"}, {44, "Font"}}));
  prompt.push_back("45 SetFocus method/2");
  std::vector<std::string> list = Props({{0, "Data"}, {1, "Index"}, {3, "Sorted"}});
  // Value takes an index, as Cell and Column do further down, so its get and put have one
  // parameter more than Props would write; Cell, with two, goes one further.
  list = join(list, {"4 Value get/1", "4 Value put/2"});
  list = join(list, Props({{5, "RowSelector"}}));
  list = join(list, {"10 AddItem method/2", "11 AddItemEx method/4", "12 Clear method/1", "13 Columns method/0",
                     "14 Count method/0", "15 InsertItem method/3", "16 InsertItemEx method/5",
                     "17 PageDown method/0", "18 PageUp method/0", "19 RemoveItem method/1", "20 ScrollDown method/0",
                     "21 ScrollUp method/0", "22 SetColumn method/6", "31 Cell get/2", "31 Cell put/3",
                     "32 Column get/1", "32 Column put/2"});
  const std::pair<const char16_t*, std::vector<std::string>> expected[] = {
      {u"_vbaPrompt", prompt},
      {u"_vbaPromptFont", Props({{1, "Bold"}, {2, "Italic"}, {3, "Size"}, {4, "Underline"}})},
      {u"_vbaPromptLabel", Props({{1, "Align"}, {2, "Autosize"}, {3, "BackColor1"}, {4, "BackColor2"},
                                  {5, "BackGradient"}, {6, "BorderStyle"}, {7, "ForeColor"}, {8, "Height"},
                                  {9, "Left"}, {10, "Theme"}, {11, "Top"}, {12, "Width"}, {20, "Font"}})},
      {u"_vbaPromptImage", join(Props({{1, "Bitmap"}, {2, "Path"}, {3, "DisplayMode"}}),
                                {"10 GetBitmap method/1", "11 LoadResource method/1"})},
      {u"_vbaPromptList", list},
  };
  for (const auto& [itf, members] : expected) {
    vx::ComPtr<ITypeInfo> t = Find(lib.Get(), itf);
    ASSERT_TRUE(t) << N(itf);
    EXPECT_EQ(Members(t.Get()), members) << N(itf);
  }
}

// A few constants of every enumeration filled here, and the sizes of the long ones.
TEST(EnvTypeLib, EveryEnumerationWithKnownValuesCarriesItsConstants) {
  vx::ComPtr<ITypeLib> lib;
  ASSERT_EQ(vx::GetTypeLib(kVexloEnvLib, lib.Put()), S_OK);
  struct Const {
    const char16_t* e;
    const char16_t* name;
    LONG value;
  };
  const Const consts[] = {
      {u"enColumnStyle", u"ColumnStyleImage", 4},       {u"enImageAlign", u"ImageAlignBottomRight", 12},
      {u"enImageAlign", u"ImageAlignStretch", 2},        {u"enLogMode", u"LogAlways", 2},
      {u"enCommandKeys", u"KeyEnter", 12},               {u"enCommandKeys", u"KeyF1", 13},
      {u"enCommandKeys", u"KeyF24", 36},                 {u"enCommandKeys", u"KeyFieldAdvance", 37},
      {u"enCommandKeys", u"KeyRemove", 61},              {u"enCommandKeys", u"KeyEscape", 63},
      {u"enScreenAttributes", u"Graphic", 64},           {u"enScreenColors", u"Light_Yellow", 13},
      {u"enDirections", u"dbParamReturnValue", 4},       {u"enDataTypes", u"dbArray", 0x2000},
      {u"enDataTypes", u"dbVarWChar", 202},              {u"enCommandTypes", u"dbCmdOpenNoRecords", 0x104},
      {u"enDCProps", u"dcCFIT", 21},                     {u"enDCProps", u"dcDatabaseType", 87},
      {u"enSysTables", u"sysIcons", 2},                  {u"enSysTables", u"sysVocollect", 16},
      {u"enItemStatus", u"tmFailed", 3},                 {u"WAIT_COMMAND", u"WAIT_WRITE", 6},
      {u"CONTROL_PROPERTY", u"PROP_CTL_ATTRIBUTE", 1},   {u"CONTROL_PROPERTY", u"PROP_FIELD_FORECOLOR", 50},
      {u"CONTROL_PROPERTY", u"PROP_LIST_ADDITEM", 121},  {u"CONTROL_PROPERTY", u"PROP_DESIGN_GROUP_COLUMN", 186},
      {u"CONTROL_PROPTYPE", u"PROP_TYPE_COLUMN", 19},    {u"THEME_FILLMODES", u"GRADFILL_VERT_SPLIT", 6},
      {u"THEME_IMAGEALIGNMENT", u"IMG_CENTER_RIGHT", 9}, {u"THEME_AUTOSIZEMODES", u"AUTOSIZE_FILL", 6},
      {u"THEME_BORDERSTYLES", u"BKGND_TRANSPARENT", 5},  {u"THEME_BUTTONMODES", u"BTN_GRAPHICAL", 1},
      {u"THEME_LISTSTYLE", u"LISTSTYLE_DESKTOP", 4},     {u"THEME_MENUADDITEM", u"MENUADD_BOTH", 6},
      {u"THEME_MENUHDR", u"MENUHDR_NOTEMPTY", 3},        {u"THEME_SCROLLBAROPTIONS", u"SCROLL_BOTH", 6},
      {u"THEME_FONTSTYLES", u"FONT_UNDERLINE", 8},       {u"THEME_FONTREQUESTS", u"GETFONT_SYSMENU", 4},
      {u"THEME_ANCHORS", u"ANCHOR_BOTTOM", 8},           {u"THEME_BOOL", u"BOOL_TRUE", 2},
      {u"THEME_FRAMESTYLE", u"FRAME_HORZ", 2},           {u"THEME_LISTMODE", u"LISTMODE_SEARCH", 2},
      {u"THEME_ICONMODE", u"ICONMODE_TEXTONLY", 2},      {u"THEME_SIZEMODE", u"SIZEMODE_NONE", 2},
      {u"THEME_COLUMNSTYLE", u"COLUMNSTYLE_TIME", 6},    {u"THEME_ALIGN", u"ALIGN_BOTTOM_RIGHT", 10},
      {u"THEME_KEYBOARD", u"KBRD_HIDE", 11},
  };
  // Reads one enumeration into name and value pairs, in the library's order. An enumeration that
  // isn't found gives an empty list, the same as one without constants.
  auto constants = [&](const char16_t* e) {
    std::vector<std::pair<std::u16string, LONG>> out;
    vx::ComPtr<ITypeInfo> t = Find(lib.Get(), e);
    if (!t) return out;
    TYPEATTR* a = nullptr;
    t->GetTypeAttr(&a);
    for (UINT i = 0; i < a->cVars; ++i) {
      VARDESC* vd = nullptr;
      t->GetVarDesc(i, &vd);
      // Name and value are copied out before the description is released in the next step.
      out.emplace_back(NameOf(t.Get(), vd->memid), vd->lpvarValue->lVal);
      t->ReleaseVarDesc(vd);
    }
    t->ReleaseTypeAttr(a);
    return out;
  };
  for (const Const& c : consts) {
    const auto all = constants(c.e);
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.first == c.name; });
    // Has to stop the test, as the line after it reads through the iterator.
    ASSERT_NE(it, all.end()) << N(c.e) << " " << N(c.name);
    EXPECT_EQ(it->second, c.value) << N(c.name);
  }
  const std::pair<const char16_t*, size_t> sizes[] = {
      {u"CONTROL_PROPERTY", 186}, {u"CONTROL_PROPTYPE", 20}, {u"enCommandKeys", 61}, {u"enDCProps", 86},
      {u"enDataTypes", 40},       {u"enSysTables", 14},      {u"enImageAlign", 13},  {u"enDynArray", 0}};
  // Checks how many constants there are, so one that is added or lost shows even if it isn't among
  // those listed above.
  for (const auto& [e, n] : sizes) EXPECT_EQ(constants(e).size(), n) << N(e);
  // The control properties are numbered 1 to 186 without a gap, in order.
  const auto props = constants(u"CONTROL_PROPERTY");
  // Position and value are tied together: PROP_LIST_ADDITEM, 121, must be at index 120.
  for (size_t i = 0; i < props.size(); ++i) EXPECT_EQ(props[i].second, static_cast<LONG>(i + 1));
}

TEST(EnvTypeLib, EveryInterfaceDescriptionIsSound) {
  vx::ComPtr<ITypeLib> lib;
  ASSERT_EQ(vx::GetTypeLib(kVexloEnvLib, lib.Put()), S_OK);
  // Goes over the tables the library is described by, not over type information read back from it.
  // The reason a check gives is printed with the interface's name.
  for (const vx::DispInterface* itf : kVexloEnvLib.interfaces) {
    std::u16string error;
    EXPECT_TRUE(vx::ValidateDispInterface(*itf, &error)) << N(itf->name) << ": " << N(error);
  }
}

// ---- Aggregation ----

// An outer object that holds one of the library's objects as its part and
// answers IDispatch through it.
class Outer : public vx::ComObject<Outer, IUnknown> {
 public:
  // Answers for IDispatch only, and only once a part is set. The pointer comes from the part
  // itself, but its reference counts on the outer object, which the test checks through RefCount.
  bool QueryInterfaceExtra(REFIID riid, void** ppv) {
    return riid == IID_IDispatch && part && SUCCEEDED(part->QueryInterface(riid, ppv));
  }
  // The part's own IUnknown, the one that controls its lifetime; the outer object releases it when
  // it goes.
  vx::ComPtr<IUnknown> part;
};

TEST(EnvObjectMap, EveryBuiltClassCanBePartOfAnOuterObject) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int built = 0;
  for (const vexloenv::EnvClass& c : vexloenv::EnvClasses()) {
    // Classes without a create function can't be built, so they are passed over here and don't
    // count as built.
    if (!c.create) continue;
    SCOPED_TRACE(Utf16ToUtf8(c.desc->name));
    vx::ComPtr<IClassFactory> f;
    ASSERT_EQ(vexloenv::GetClassObject(c.desc->clsid, IID_IClassFactory, f.PutVoid()), S_OK);
    Outer* outer = new Outer();
    void* p = nullptr;
    // COM allows an object to be created as a part only when IUnknown is asked for, as the outer
    // object needs the part's own unknown. Any other interface has to be refused.
    EXPECT_EQ(f->CreateInstance(outer->GetUnknown(), IID_IDispatch, &p), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(f->CreateInstance(outer->GetUnknown(), IID_IUnknown, outer->part.PutVoid()), S_OK);
    ++built;
    // The part's dispatch interface works and counts on the outer object.
    IDispatch* d = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    // One reference is the test's own from creation, the other came with d.
    EXPECT_EQ(outer->RefCount(), 2u);
    UINT count = 0;
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    void* identity = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, &identity), S_OK);
    // By COM's identity rule, asking any interface of the whole for IUnknown gives one pointer,
    // that of the outer object; the part must not show its own.
    EXPECT_EQ(identity, outer->GetUnknown());
    // Gives back the reference the query added; once d is released too, only the one from creation
    // is left.
    static_cast<IUnknown*>(identity)->Release();
    d->Release();
    EXPECT_EQ(outer->RefCount(), 1u);
    // Drops the last reference, which ends the outer object and its part together, so d had to be
    // released before.
    outer->Release();
  }
  // Keeps the test from passing with nothing done, should the create functions be missing from the
  // map.
  EXPECT_GE(built, 30);
  CoUninitialize();
}

}  // namespace
